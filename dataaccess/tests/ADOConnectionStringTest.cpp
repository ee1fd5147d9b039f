#include "dataaccess/ADOConnectionString.h"

#include <gtest/gtest.h>

#include "platform/text/CharsetConvert.h"

namespace {

TEST(ADOConnectionStringTest, PasswordsAreHidden) {
  struct Case {
    const char16_t* text;
    const char16_t* hidden;
  } cases[] = {
      {u"Driver={PostgreSQL Unicode};Server=db;UID=app;PWD=s3cret;", u"Driver={PostgreSQL Unicode};Server=db;UID=app;PWD=***;"},
      {u"pwd = s3cret ; uid=app", u"pwd = ***; uid=app"},
      {u"Password={a;b}}c};Database=x", u"Password=***;Database=x"},
      {u"DSN=x;SSLKeyPassword=k;PWD=", u"DSN=x;SSLKeyPassword=***;PWD=***"},
      {u"UID=a;PWD={unclosed;Database=x", u"UID=a;PWD=***"},
      {u"Server=db", u"Server=db"},
  };
  for (const auto& c : cases) EXPECT_EQ(ADOHidePassword(c.text), c.hidden) << WideToUtf8(c.text);

  auto secrets = ADOSecretValues(u"UID=a;PWD={x;y}}z};Password=second");
  ASSERT_EQ(secrets.size(), 2u);
  EXPECT_EQ(secrets[0], u"x;y}z");
  EXPECT_EQ(secrets[1], u"second");
}

TEST(ADOConnectionStringTest, ParsesKeysAndBracedValues) {
  auto attrs = ADOParseConnectionString(u" Driver = {MariaDB Unicode} ; Server=127.0.0.1;;Flag;PWD={a}}b}");
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_EQ(attrs[0].key, u"Driver");
  EXPECT_EQ(attrs[0].value, u"MariaDB Unicode");
  EXPECT_EQ(attrs[1].value, u"127.0.0.1");
  EXPECT_EQ(attrs[2].key, u"Flag");
  EXPECT_EQ(attrs[2].value, u"");
  EXPECT_EQ(attrs[3].value, u"a}b");
}

TEST(ADOConnectionStringTest, OdbcForm) {
  // The ADO bridge's provider is dropped, in any case and version.
  EXPECT_EQ(ADOOdbcConnectionString(u"Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=db"),
            u"Driver={PostgreSQL Unicode};Server=db;UseServerSidePrepare=0;Protocol=7.4-0");
  EXPECT_EQ(ADOOdbcConnectionString(u"provider=msdasql.1;DSN=x"), u"DSN=x");
  EXPECT_EQ(ADOOdbcConnectionString(u"Provider=SQLOLEDB;Server=db"), u"Provider=SQLOLEDB;Server=db");
  // User and password arguments replace the string's own.
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver=x;UID=old;PWD=old;Server=db", u"new", u"p;w}"),
            u"Driver=x;Server=db;UID={new};PWD={p;w}}}");
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver=x;UID=old", u"", u""), u"Driver=x;UID=old");
  // MariaDB and MySQL count matched rows.
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver={MariaDB Unicode};Server=db"), u"Driver={MariaDB Unicode};Server=db;OPTION=2");
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver={MySQL ODBC 8.0 Unicode Driver};OPTION=1;Server=db"),
            u"Driver={MySQL ODBC 8.0 Unicode Driver};Server=db;OPTION=3");
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver={MariaDB Unicode};OPTION=67108866"), u"Driver={MariaDB Unicode};OPTION=67108866");
  // psqlODBC sends parameter values in the statement and puts no savepoint before each
  // statement, unless the string chose otherwise.
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver={PostgreSQL Unicode}"),
            u"Driver={PostgreSQL Unicode};UseServerSidePrepare=0;Protocol=7.4-0");
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver={PostgreSQL ANSI};useserversideprepare=0;PROTOCOL=7.4-2"),
            u"Driver={PostgreSQL ANSI};useserversideprepare=0;PROTOCOL=7.4-2");
  EXPECT_EQ(ADOOdbcConnectionString(u"Driver={PostgreSQL Unicode};UseServerSidePrepare=1;Protocol=7.4-0;"),
            u"Driver={PostgreSQL Unicode};UseServerSidePrepare=1;Protocol=7.4-0;");
}

}  // namespace
