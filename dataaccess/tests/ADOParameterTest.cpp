#include "dataaccess/ADOParameter.h"

#include <gtest/gtest.h>

namespace {

TEST(ADOParameterTest, ValuesSetTheSizeAndConvertOnReading) {
  CADOParameter p(ADOTypeInteger, 0);
  EXPECT_TRUE(p.SetValue(300));
  EXPECT_EQ(p.GetSize(), 4);
  CADOVariant v;
  p.GetValue(v);
  EXPECT_EQ(v.GetType(), CADOVariant::I2);
  EXPECT_TRUE(p.SetValue(70000));  // beyond 16 bits: kept whole
  int i = 0;
  EXPECT_TRUE(p.GetValue(i));
  EXPECT_EQ(i, 70000);

  CADOParameter sized(ADOTypeInteger, 10);
  sized.SetValue(1);
  EXPECT_EQ(sized.GetSize(), 10);

  CADOParameter text(ADOTypeVarWChar, 0);
  text.SetValue(u"abcd");
  EXPECT_EQ(text.GetSize(), 4);
  std::u16string s;
  EXPECT_TRUE(text.GetValue(s));
  EXPECT_EQ(s, u"abcd");

  CADOParameter flag(ADOTypeBoolean, 0);
  flag.SetValue(CADOVariant::FromBool(true));
  EXPECT_EQ(flag.GetSize(), 24);
  s = u"<untouched>";
  EXPECT_FALSE(flag.GetValue(s));
  EXPECT_EQ(s, u"<untouched>");

  CADOParameter date(ADOTypeDate, 0);
  date.SetValue(CADODateTime(2024, 3, 5));
  EXPECT_TRUE(date.GetValue(s, u"%Y/%m/%d"));
  EXPECT_EQ(s, u"2024/03/05");
  CADODateTime back;
  EXPECT_TRUE(date.GetValue(back));
  EXPECT_EQ(back, CADODateTime(2024, 3, 5));
  double dbl = 5;
  EXPECT_TRUE(date.GetValue(dbl));
  EXPECT_EQ(dbl, 0.0);  // dates read as 0

  CADOParameter bad(ADOTypeInteger, 0);
  bad.SetValue(u"abc");
  EXPECT_THROW(bad.GetValue(i), CADOException);
  EXPECT_EQ(bad.GetLastErrorString().rfind(u"CADOParameter Error\n\tCode = 80020005\n", 0), 0u);
}

}  // namespace
