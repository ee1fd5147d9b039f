-- The schema as databases made before the Charged and JobGUID columns and their indexes hold it.
-- Velmora database: the tables, indexes and first rows of the internal SQLite database.
-- The build runs this script to make the shipped file Log/velmora4.s3db; the set-up wizard
-- only seeds that file. MySQLCreate.sql, PostgreSQLCreate.sql, SqlServerCreate.sql and
-- OracleCreate.sql make the same tables, columns, indexes and rows on the server engines.
-- Every statement ends with a semicolon and CR LF, as the wizard splits the server scripts.
PRAGMA journal_mode = WAL;
CREATE TABLE Entries (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DateID INTEGER DEFAULT 0 NOT NULL,
  UserID INTEGER DEFAULT 0 NOT NULL,
  ComputerID INTEGER DEFAULT 0 NOT NULL,
  PrinterID INTEGER DEFAULT 0 NOT NULL,
  PaperTypeID INTEGER DEFAULT 0 NOT NULL,
  Document TEXT,
  Datatype TEXT,
  DTime TEXT NOT NULL,
  TotalPages INTEGER DEFAULT 0 NOT NULL,
  Copies INTEGER DEFAULT 0 NOT NULL,
  Color INTEGER DEFAULT 0 NOT NULL,
  Duplex INTEGER DEFAULT 0 NOT NULL,
  JobSize INTEGER DEFAULT 0 NOT NULL,
  Cost INTEGER DEFAULT 0 NOT NULL,
  Status INTEGER DEFAULT 0 NOT NULL,
  Reason INTEGER DEFAULT 0 NOT NULL
);
CREATE TABLE EntriesExt (
  ID INTEGER PRIMARY KEY,
  Info TEXT
);
CREATE TABLE Users (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  GroupID INTEGER DEFAULT 0 NOT NULL,
  QuotaID INTEGER DEFAULT 0 NOT NULL,
  RestrictionID INTEGER DEFAULT 0 NOT NULL,
  Enabled INTEGER DEFAULT 1 NOT NULL,
  Removed INTEGER DEFAULT 0 NOT NULL
);
CREATE TABLE Computers (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  GroupID INTEGER DEFAULT 0 NOT NULL,
  QuotaID INTEGER DEFAULT 0 NOT NULL,
  RestrictionID INTEGER DEFAULT 0 NOT NULL,
  Enabled INTEGER DEFAULT 1 NOT NULL,
  Removed INTEGER DEFAULT 0 NOT NULL
);
CREATE TABLE Groups (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  QuotaID INTEGER DEFAULT 0 NOT NULL,
  RestrictionID INTEGER DEFAULT 0 NOT NULL,
  Enabled INTEGER DEFAULT 0 NOT NULL,
  Removed INTEGER DEFAULT 0 NOT NULL
);
CREATE TABLE Printers (
  ID INTEGER PRIMARY KEY,
  GroupID INTEGER DEFAULT 0 NOT NULL,
  ComputerID INTEGER DEFAULT 0 NOT NULL,
  QuotaID INTEGER DEFAULT 0 NOT NULL,
  RestrictionID INTEGER DEFAULT 0 NOT NULL,
  Enabled INTEGER DEFAULT 1 NOT NULL,
  Removed INTEGER DEFAULT 0 NOT NULL,
  Monitored INTEGER DEFAULT 0 NOT NULL,
  Name TEXT,
  Status INTEGER DEFAULT 0 NOT NULL,
  StatusJob INTEGER DEFAULT 0 NOT NULL,
  StatusLast TEXT,
  Networked INTEGER DEFAULT 0 NOT NULL,
  Info TEXT
);
CREATE TABLE PaperTypes (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  Format TEXT,
  PaperID INTEGER DEFAULT 0 NOT NULL,
  GrayCost INTEGER DEFAULT 0 NOT NULL,
  ColorCost INTEGER DEFAULT 0 NOT NULL,
  DGrayCost INTEGER DEFAULT 0 NOT NULL,
  DColorCost INTEGER DEFAULT 0 NOT NULL,
  WHin TEXT,
  WHmm TEXT
);
CREATE TABLE PaperCosts (
  ID INTEGER PRIMARY KEY,
  PaperID INTEGER DEFAULT 0 NOT NULL,
  PrinterID INTEGER DEFAULT 0 NOT NULL,
  GrayCost INTEGER DEFAULT 50 NOT NULL,
  ColorCost INTEGER DEFAULT 80 NOT NULL,
  DGrayCost INTEGER DEFAULT 80 NOT NULL,
  DColorCost INTEGER DEFAULT 150 NOT NULL
);
CREATE TABLE Quotas (
  ID INTEGER PRIMARY KEY,
  Account INTEGER DEFAULT 0 NOT NULL,
  AccountType INTEGER DEFAULT 0 NOT NULL,
  IsUpdate INTEGER DEFAULT 0 NOT NULL,
  UpdateType INTEGER DEFAULT 0 NOT NULL,
  UpdateMuch INTEGER DEFAULT 0 NOT NULL,
  UpdateWhen INTEGER DEFAULT 0 NOT NULL
);
CREATE TABLE Restrictions (
  ID INTEGER PRIMARY KEY,
  IsPagesOver INTEGER DEFAULT 0 NOT NULL,
  PagesOver INTEGER DEFAULT 10 NOT NULL,
  IsSizeOver INTEGER DEFAULT 0 NOT NULL,
  SizeMegOver REAL DEFAULT 1.0 NOT NULL,
  IsDocTitle INTEGER DEFAULT 0 NOT NULL,
  DocTitle TEXT,
  IsColor INTEGER DEFAULT 0 NOT NULL,
  IsDuplex INTEGER DEFAULT 0 NOT NULL
);
CREATE TABLE PaidCards (
  ID INTEGER PRIMARY KEY,
  CardCode TEXT,
  PCValue INTEGER DEFAULT 0 NOT NULL,
  IsUsed INTEGER DEFAULT 0 NOT NULL,
  UserID INTEGER DEFAULT 0 NOT NULL,
  ComputerID INTEGER DEFAULT 0 NOT NULL,
  Created TEXT,
  Used TEXT,
  Expired TEXT
);
CREATE TABLE AccessServers (
  ID INTEGER PRIMARY KEY,
  Level INTEGER DEFAULT -1 NOT NULL,
  Enabled INTEGER DEFAULT 0 NOT NULL,
  Pass TEXT,
  LastLog TEXT
);
CREATE TABLE AccessUsers (
  ID INTEGER PRIMARY KEY,
  Level INTEGER DEFAULT -1 NOT NULL,
  Enabled INTEGER DEFAULT 0 NOT NULL,
  Pass TEXT,
  LastLog TEXT,
  Info TEXT
);
CREATE TABLE EventEntries (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DateTime TEXT NOT NULL,
  EventID TEXT,
  Info TEXT
);
CREATE TABLE ClientEventEntries (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DateTime TEXT NOT NULL,
  EventID TEXT,
  UserName TEXT,
  ComputerName TEXT,
  Info TEXT
);
CREATE TABLE Settings (
  SName TEXT NOT NULL,
  SValue TEXT
);
CREATE TABLE SettingsBig (
  SName TEXT NOT NULL,
  SValue TEXT
);
CREATE INDEX IX_Entries_DTime ON Entries (DTime);
CREATE INDEX IX_Entries_Status_DTime ON Entries (Status, DTime);
CREATE INDEX IX_Entries_DateID ON Entries (DateID);
CREATE INDEX IX_Entries_UserID_DateID ON Entries (UserID, DateID);
CREATE INDEX IX_Entries_ComputerID_DateID ON Entries (ComputerID, DateID);
CREATE INDEX IX_Entries_PrinterID_DateID ON Entries (PrinterID, DateID);
CREATE INDEX IX_Users_Name ON Users (UPPER(Name));
CREATE INDEX IX_Users_GroupID ON Users (GroupID);
CREATE INDEX IX_Computers_Name ON Computers (UPPER(Name));
CREATE INDEX IX_Computers_GroupID ON Computers (GroupID);
CREATE INDEX IX_Groups_Name ON Groups (UPPER(Name));
CREATE INDEX IX_Printers_Name ON Printers (UPPER(Name), ComputerID);
CREATE INDEX IX_Printers_ComputerID ON Printers (ComputerID);
CREATE INDEX IX_Printers_GroupID ON Printers (GroupID);
CREATE INDEX IX_PaperTypes_PaperID ON PaperTypes (PaperID);
CREATE UNIQUE INDEX UX_PaperCosts_Printer_Paper ON PaperCosts (PrinterID, PaperID);
CREATE INDEX IX_PaidCards_CardCode ON PaidCards (CardCode);
CREATE INDEX IX_EventEntries_DateTime ON EventEntries (DateTime);
CREATE INDEX IX_ClientEventEntries_DateTime ON ClientEventEntries (DateTime);
CREATE INDEX IX_Settings_SName ON Settings (SName);
CREATE INDEX IX_SettingsBig_SName ON SettingsBig (SName);
INSERT INTO Settings (SName, SValue) VALUES ('DefUserGroupID', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterGroupID', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefComputerGroupID', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefGroupQuotaAccountType', '1');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterMonitored', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefUserQuotaAccountType', '1');
INSERT INTO Settings (SName, SValue) VALUES ('DefUserQuotaIsUpdate', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefUserQuotaUpdateType', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefUserQuotaUpdateWhen', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefUserQuotaAccount', '50.0');
INSERT INTO Settings (SName, SValue) VALUES ('DefUserQuotaUpdateMuch', '0.0');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterQuotaAccountType', '1');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterQuotaIsUpdate', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterQuotaUpdateType', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterQuotaUpdateWhen', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterQuotaAccount', '100.0');
INSERT INTO Settings (SName, SValue) VALUES ('DefPrinterQuotaUpdateMuch', '0.0');
INSERT INTO Settings (SName, SValue) VALUES ('DefComputerQuotaAccountType', '1');
INSERT INTO Settings (SName, SValue) VALUES ('DefComputerQuotaIsUpdate', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefComputerQuotaUpdateType', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefComputerQuotaUpdateWhen', '0');
INSERT INTO Settings (SName, SValue) VALUES ('DefComputerQuotaAccount', '50.0');
INSERT INTO Settings (SName, SValue) VALUES ('DefComputerQuotaUpdateMuch', '0.0');
