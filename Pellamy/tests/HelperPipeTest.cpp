#include "Pellamy/HelperPipe.h"

#include <gtest/gtest.h>

#include "Pellamy/tests/TrayTestSupport.h"
#include "common/Format.h"

#include <algorithm>

namespace {

struct ListRow {
  const char* name;
  std::u16string reply;
  bool ok;
  std::vector<std::u16string> list;
};

void PrintTo(const ListRow& row, std::ostream* os) { *os << row.name; }

class PrintServerListTest : public ::testing::TestWithParam<ListRow> {};

TEST_P(PrintServerListTest, FirstPairNamesThePrintServer) {
  const ListRow& row = GetParam();
  PipeSender send = [&](const std::u16string& command, const std::u16string& host) {
    EXPECT_EQ(command, u"GetPrintServers");
    EXPECT_EQ(host, u".");
    return row.reply;
  };
  std::vector<std::u16string> list;
  std::u16string error;
  EXPECT_EQ(QueryPrintServers(send, list, error), row.ok);
  EXPECT_EQ(list, row.list);
  EXPECT_EQ(error, row.ok ? u"" : row.reply);
}

const ListRow kListRows[] = {
    {"TwoPairs", u"1=PRINTSRV1;2=PRINTSRV2;", true, {u"PRINTSRV1"}},
    {"Blanks", u" 7 = PRINTSRV1 ; ", true, {u"PRINTSRV1"}},
    {"IdZero", u"0=PRINTSRV1;", true, {}},
    {"EmptyName", u"3=;", true, {}},
    {"NoSemicolon", u"1=PRINTSRV1", true, {}},
    {"TwoEquals", u"1=A=B;", true, {}},
    {"EscapedName", u"4=PS%3B1%25%3Dx;", true, {u"PS;1%=x"}},
    {"ErrorElsewhere", u"1=x=Error=;", true, {}},
    {"Refused", u"Error=Database is not available", false, {}},
    // A helper that cannot be reached is a failure, not an empty list.
    {"Unreachable", u"Could not open pipe. GLE=2", false, {}},
    {"ReadFailed", u"ReadFile from pipe failed. GLE=104", false, {}},
};

INSTANTIATE_TEST_SUITE_P(Replies, PrintServerListTest, ::testing::ValuesIn(kListRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelperPipeTest, LongReplyArrivesWholeThroughTheRealPipe) {
  TestEnvironment env;
  std::u16string users;
  for (int id = 1; users.size() < 20000; ++id) users += Format(u"%d=user%05d;", id, id);
  FakeHelper helper(FakeHelper::Replies{{u"GetUsers", users}});
  ASSERT_TRUE(helper.Listening());
  const std::u16string reply = SendPipeCommand(u"GetUsers", u".");
  EXPECT_EQ(reply, users);
  EXPECT_EQ(ParseIdNameList(reply, false).size(), static_cast<size_t>(std::count(users.begin(), users.end(), u';')));
  EXPECT_FALSE(IsFailedReply(reply));
}

}  // namespace
