// ODBC connection strings as the ADO wrappers take them: "KEY=value;KEY={value}" with
// keywords in any case and values in braces where they hold separators ("}}" is a "}").
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ADOConnectionAttribute {
  std::u16string key;    // as written, without surrounding blanks
  std::u16string value;  // braces removed
};

// The attributes in order. A malformed tail (an unclosed brace) ends up in the last value.
std::vector<ADOConnectionAttribute> ADOParseConnectionString(std::u16string_view text);

// Whether a keyword names a secret (PWD, PASSWORD, or any keyword holding either word).
bool ADOIsSecretKey(std::u16string_view key);

// The text with the value of every secret keyword replaced by "***": the form in which a
// connection string may appear in error texts and logs.
std::u16string ADOHidePassword(std::u16string_view text);

// The values of the secret keywords, for removing them from drivers' messages.
std::vector<std::u16string> ADOSecretValues(std::u16string_view text);

// The string handed to the driver manager: a leading "Provider=MSDASQL;" (the ODBC bridge of
// ADO, any version suffix) is dropped; user and password, when given, replace UID and PWD; and
// MariaDB/MySQL drivers are asked to count the rows an update matched (their OPTION flag 2),
// which is what the other engines report as records affected; psqlODBC is asked to send the
// values of parameters in the statement (UseServerSidePrepare=0) and to leave a failed
// statement's transaction to the caller (Protocol=7.4-0: no savepoint before each statement),
// unless the string says.
std::u16string ADOOdbcConnectionString(std::u16string_view text, std::u16string_view user = {},
                                       std::u16string_view password = {});
