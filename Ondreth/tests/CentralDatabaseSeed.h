// The central-database rows the helper's look-ups read, the same on SQLite and the server engines:
// the four tables they join, with names that hold the list's separators and SQL quotes.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::u16string> CentralDatabaseSeed() {
  return {
      u"CREATE TABLE Users (ID int PRIMARY KEY, Name varchar(100), Removed int)",
      u"CREATE TABLE AccessUsers (ID int PRIMARY KEY, Pass varchar(64))",
      u"CREATE TABLE Computers (ID int PRIMARY KEY, Name varchar(100), Removed int)",
      u"CREATE TABLE Printers (ID int PRIMARY KEY, ComputerID int)",
      u"INSERT INTO Users VALUES (1, 'Anna', 0)",
      u"INSERT INTO Users VALUES (2, 'Bert;3=Eve', 0)",
      u"INSERT INTO Users VALUES (3, 'Cora', 1)",   // removed
      u"INSERT INTO Users VALUES (4, 'Dan', 0)",    // no console account
      u"INSERT INTO Users VALUES (6, 'Carl=Admin', 0)",
      u"INSERT INTO Users VALUES (7, 'O''Brien %', 0)",
      u"INSERT INTO AccessUsers VALUES (1, 'x')",
      u"INSERT INTO AccessUsers VALUES (2, 'x')",
      u"INSERT INTO AccessUsers VALUES (3, 'x')",
      u"INSERT INTO AccessUsers VALUES (6, 'x')",
      u"INSERT INTO AccessUsers VALUES (7, 'x')",
      u"INSERT INTO Computers VALUES (10, 'PS-01', 0)",
      u"INSERT INTO Computers VALUES (11, 'PS=02;x', 0)",
      u"INSERT INTO Computers VALUES (12, 'IDLE', 0)",  // no printers
      u"INSERT INTO Computers VALUES (13, 'OLD', 1)",   // removed
      u"INSERT INTO Printers VALUES (100, 10)",
      u"INSERT INTO Printers VALUES (101, 10)",
      u"INSERT INTO Printers VALUES (102, 10)",
      u"INSERT INTO Printers VALUES (103, 11)",
      u"INSERT INTO Printers VALUES (104, 13)",
  };
}

inline const std::u16string kSeedUsersReply = u"1=Anna;2=Bert%3B3%3DEve;6=Carl%3DAdmin;7=O'Brien %25;";
inline const std::u16string kSeedPrintServersReply = u"10=PS-01;11=PS%3D02%3Bx;";
