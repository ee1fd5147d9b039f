#include "common/ErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

const std::u16string kDeclaration = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::u16string ExplainOf(const std::u16string& xml) {
  size_t start = xml.find(u"explain=\"") + 9;
  return xml.substr(start, xml.find(u'"', start) - start);
}

}  // namespace

TEST(ErrorTextTest, MessagesOfErrnoAndWindowsCodes) {
  struct Case {
    uint32_t code;
    const char16_t* line;
  } cases[] = {
      {2, u"Operation failed with error 2: No such file or directory"},
      {5, u"Operation failed with error 5: Input/output error"},  // below 200 a code is an errno
      {kWsaTimedOut, u"Operation failed with error 10060: Connection timed out"},
      {10061, u"Operation failed with error 10061: Connection refused"},
      {10035, u"Operation failed with error 10035: Resource temporarily unavailable"},
      {kWsaUnauthorized, u"Operation failed with error 10111: Operation canceled"},
      {11001, u"Operation failed with error 11001: Name or service not known"},
      {kErrorPipeBusy, u"Operation failed with error 231: All instances of the pipe are busy"},
      {kErrorServiceDoesNotExist, u"Operation failed with error 1060: The service is not installed"},
      {4000, u"Operation failed with error 4000: Unknown error 4000"},
      // A code with its top bit set prints as a negative number.
      {0x80070005u, u"Operation failed with error -2147024891: Unknown error -2147024891"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemErrorText(c.code), c.line) << c.code;
    EXPECT_EQ(FormatErrorText(c.code), c.line) << c.code;
  }
  // Code 0 is no failure: the system's line for it, but "-" wherever a failure is explained.
  EXPECT_EQ(SystemErrorText(0), u"Operation failed with error 0: Success");
  EXPECT_EQ(FormatErrorText(0), u"-");
}

TEST(ErrorTextTest, AppendErrorText) {
  EXPECT_EQ(AppendErrorText(u"", 5), SystemErrorText(5));  // no leading line feed
  EXPECT_EQ(AppendErrorText(u"Service not started", 0), u"Service not started");
  EXPECT_EQ(AppendErrorText(u"", 0), u"");
  EXPECT_EQ(AppendErrorText(u"OpenService failed", 2),
            u"OpenService failed\nOperation failed with error 2: No such file or directory");
  EXPECT_EQ(AppendErrorText(u"OpenService failed", kErrorServiceDoesNotExist),
            u"OpenService failed\nOperation failed with error 1060: The service is not installed");
}

TEST(ErrorTextTest, ExtendedErrorGivesTheProviderTextOfThisThread) {
  const std::u16string general = SystemErrorText(kErrorExtendedError);
  EXPECT_EQ(general, u"Operation failed with error 1208: An extended network error occurred");
  EXPECT_EQ(FormatErrorText(kErrorExtendedError), general);  // nothing recorded

  SetNetworkProviderError(-53, u"the share is offline", u"SMB");
  EXPECT_EQ(FormatErrorText(kErrorExtendedError), u"SMB failed with code -53; the share is offline");
  EXPECT_EQ(SystemErrorText(kErrorExtendedError), general);
  EXPECT_EQ(AppendErrorText(u"Open failed", kErrorExtendedError), u"Open failed\nSMB failed with code -53; the share is offline");
  std::u16string elsewhere;
  std::thread([&] { elsewhere = FormatErrorText(kErrorExtendedError); }).join();
  EXPECT_EQ(elsewhere, general);

  ClearNetworkProviderError();
  EXPECT_EQ(FormatErrorText(kErrorExtendedError), general);
}

TEST(ErrorTextTest, ErrorReplyDocument) {
  EXPECT_EQ(MakeErrorXml(kWsaUnauthorized, u"Unauthorized access"),
            kDeclaration +
                u"<velmo30><error id=\"10111\" explain=\"Unauthorized access\" details=\"Operation failed with error "
                u"10111: Operation canceled\"></error></velmo30>");
  EXPECT_EQ(MakeErrorXml(0, u""),
            kDeclaration + u"<velmo30><error id=\"0\" explain=\"\" details=\"-\"></error></velmo30>");

  // The id is unsigned even where the details print the code as negative.
  std::u16string hresult = MakeErrorXml(0x80070005u, u"x");
  EXPECT_NE(hresult.find(u"id=\"2147942405\""), std::u16string::npos);
  EXPECT_NE(hresult.find(u"error -2147024891:"), std::u16string::npos);

  // Both values are escaped; the details' apostrophe as well.
  std::u16string escaped = MakeErrorXml(1067, u"<a href=\"x\">Tom & Jerry's</a>");
  EXPECT_EQ(ExplainOf(escaped), u"&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
  EXPECT_NE(escaped.find(u"details=\"Operation failed with error 1067: The service&apos;s process ended unexpectedly\""),
            std::u16string::npos);
}

TEST(ErrorTextTest, ExplainKeepsTheFirst150UnitsBeforeEscaping) {
  std::u16string message = u"<" + std::u16string(148, u'a') + u"&" + std::u16string(50, u'b');  // 200 units
  std::u16string explain = ExplainOf(MakeErrorXml(10060, message));
  EXPECT_EQ(explain, u"&lt;" + std::u16string(148, u'a') + u"&amp;");  // 150 units before escaping
  EXPECT_EQ(ExplainOf(MakeErrorXml(10060, std::u16string(150, u'c'))), std::u16string(150, u'c'));

  // A pair split by the cut loses its first half too, so the reply stays valid UTF-16.
  std::u16string emoji = std::u16string(149, u'd') + u"\U0001F600" + u"tail";
  EXPECT_EQ(ExplainOf(MakeErrorXml(10060, emoji)), std::u16string(149, u'd'));
  std::u16string whole = std::u16string(148, u'd') + u"\U0001F600" + u"tail";
  EXPECT_EQ(ExplainOf(MakeErrorXml(10060, whole)), std::u16string(148, u'd') + u"\U0001F600");
}
