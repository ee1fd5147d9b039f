#include "dataaccess/sqlite3x/table_generator.h"

#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

#include <vector>

namespace sqlite3x {

struct table_generator::Body {
  sqlite3_connection& connection;  // not owned
  std::u16string table;
  std::vector<std::u16string> fields;  // in the order added
};

table_generator::table_generator(sqlite3_connection& connection, const std::u16string& table)
    : body_(new Body{connection, table, {}}) {
  if (!connection.db()) throw database_error(u"database is not open");
  // The name is bound, so a quote in it cannot end the literal.
  sqlite3_command count(connection, u"select count(*) from sqlite_master where type like 'table' and name like ?");
  count.bind(1, table);
  if (count.executeint() != 0) throw database_error(u"table_generator() db table '%s' already exists.", table);
}

table_generator::~table_generator() = default;

table_generator& table_generator::operator()(const std::u16string& field) {
  body_->fields.push_back(field);
  return *this;
}

void table_generator::operator()() {
  if (body_->fields.empty())
    throw database_error(
        u"table_generator::operator(): cannot create a table with no fields. Try using operator()(string) to "
        u"add fields.");
  std::u16string sql = u"create table " + body_->table + u"(";
  for (size_t i = 0; i < body_->fields.size(); ++i) {
    if (i) sql += u",";
    sql += body_->fields[i];
  }
  sql += u");";
  body_->connection.execute(sql);
}

}  // namespace sqlite3x
