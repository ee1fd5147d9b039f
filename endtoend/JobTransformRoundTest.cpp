// The connector reads the transformation instructions as the server writes them.
#include "Grisholt/JobTransform.h"

#include <gtest/gtest.h>

#include "Kestrum/jobs/JobTransform.h"

namespace {

JobTransform Parsed(const std::u16string& text) {
  JobTransform t;
  ParseJobTransform(t, text);
  return t;
}

// The server escapes the texts it writes into the instructions; they come back as it had them,
// a text that itself reads like an entity included.
TEST(JobTransformTest, TextsComeBackAsTheServerWroteThem) {
  class NoDirectory : public TransformDirectory {
    bool QuickGetComputer(int32_t, TransformObject&) override { return false; }
    bool QuickGetUser(int32_t, TransformObject&) override { return false; }
    bool QuickGetPrinter(int32_t, TransformObject&) override { return false; }
  } directory;
  TransformJob job;
  job.Document = u"R&D <plan> \"Q3\" it's &lt;";
  TransfWatermark rule;
  rule.WMText = u"R&D: %D";
  const std::u16string text = WriteWatermarkInstruction(rule, ExpandWatermarkTokens(rule.WMText, job, directory, 0)) +
                              WriteRedirectInstruction(TransfRedirect{}, u"Lab & Co <2>");
  const JobTransform t = Parsed(text);
  EXPECT_EQ(u"R&D: R&D <plan> \"Q3\" it's &lt;", t.WMText);
  EXPECT_EQ(u"Lab & Co <2>", t.RedirectPrinter);
  // Character references too; a stray ampersand stays as it stands.
  EXPECT_EQ(u"\u00e9\U0001F600 & &bogus; &#;",
            Parsed(u"<TransfWatermark><WMText>&#233;&#x1F600; & &bogus; &#;</WMText>").WMText);
}

}  // namespace
