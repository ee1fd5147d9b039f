#include "Grisholt/JobImageInfo.h"

#include <gtest/gtest.h>

#include "common/Format.h"

namespace {

TEST(JobImageInfoTest, SpoolerDocument) {
  CJobImageInfo upload(u"5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B", u"/tmp/CNVabc", 0);
  EXPECT_EQ(32u, upload.LockName.size());
  upload.CreatedTime = 1709802000;  // 2024-03-07 09:00 UTC
  upload.SpoolerMD5 = u"0123456789abcdef0123456789abcdef";
  upload.SpoolerBytes = std::string("%!PS\0\xff", 6);
  struct tm local {};
  localtime_r(&upload.CreatedTime, &local);
  const std::u16string expected =
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_spooler>\r\n\r\n<JobGUID>"
      u"5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B</JobGUID>\r\n" +
      Format(u"<Year>%d</Year>\r\n<Month>%d</Month>\r\n<Day>%d</Day>\r\n<Hour>%d</Hour>\r\n", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour) +
      u"<SpoolerMD5>0123456789abcdef0123456789abcdef</SpoolerMD5>\r\n<Spooler>JSFQUwD/</Spooler>\r\n"
      u"</process_spooler>";
  EXPECT_EQ(expected, upload.BuildSpoolerXml());

  // A file that could not be read still gives a document, with an empty Spooler.
  upload.SpoolerBytes.clear();
  EXPECT_NE(std::u16string::npos, upload.BuildSpoolerXml().find(u"<Spooler></Spooler>\r\n</process_spooler>"));
}

}  // namespace
