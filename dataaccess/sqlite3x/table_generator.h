// Creates a table from a list of field definitions.
#pragma once

#include <memory>
#include <string>

namespace sqlite3x {

class sqlite3_connection;

// table_generator(con, u"Users")(u"ID integer primary key")(u"Name text")() creates the table.
// The table name and the definitions are SQL written by the program, never text from outside.
class table_generator {
 public:
  // Throws "table_generator() db table '%s' already exists." when a table of that name exists.
  table_generator(sqlite3_connection& connection, const std::u16string& table);
  ~table_generator();

  table_generator(const table_generator&) = delete;
  table_generator& operator=(const table_generator&) = delete;

  // Adds a field definition (a column name and type); calls chain.
  table_generator& operator()(const std::u16string& field);
  // Runs "create table NAME(DEF,DEF...);". Without definitions throws "table_generator::
  // operator(): cannot create a table with no fields. Try using operator()(string) to add fields."
  void operator()();

 private:
  struct Body;
  std::unique_ptr<Body> body_;
};

}  // namespace sqlite3x
