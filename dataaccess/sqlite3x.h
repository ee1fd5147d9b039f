// The SQLite layer: connection, command, cursor, transaction, table generator and the error
// they all throw. All texts that cross it are UTF-16.
#pragma once

#include "dataaccess/sqlite3x/database_error.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"
#include "dataaccess/sqlite3x/table_generator.h"
