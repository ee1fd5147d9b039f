CREATE TABLE Entries (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  DateID INT DEFAULT 0 NOT NULL,
  UserID INT DEFAULT 0 NOT NULL,
  ComputerID INT DEFAULT 0 NOT NULL,
  PrinterID INT DEFAULT 0 NOT NULL,
  PaperTypeID INT DEFAULT 0 NOT NULL,
  Document VARCHAR(255),
  Datatype VARCHAR(255),
  DTime DATETIME NOT NULL,
  TotalPages INT DEFAULT 0 NOT NULL,
  Copies INT DEFAULT 0 NOT NULL,
  Color INT DEFAULT 0 NOT NULL,
  Duplex INT DEFAULT 0 NOT NULL,
  JobSize BIGINT DEFAULT 0 NOT NULL,
  Cost BIGINT DEFAULT 0 NOT NULL,
  Status INT DEFAULT 0 NOT NULL,
  Reason INT DEFAULT 0 NOT NULL,
  Charged INT DEFAULT 0 NOT NULL,
  DocumentKey VARBINARY(1020) AS (CAST(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(coalesce(Document, ''), 'A', 'a'), 'B', 'b'), 'C', 'c'), 'D', 'd'), 'E', 'e'), 'F', 'f'), 'G', 'g'), 'H', 'h'), 'I', 'i'), 'J', 'j'), 'K', 'k'), 'L', 'l'), 'M', 'm'), 'N', 'n'), 'O', 'o'), 'P', 'p'), 'Q', 'q'), 'R', 'r'), 'S', 's'), 'T', 't'), 'U', 'u'), 'V', 'v'), 'W', 'w'), 'X', 'x'), 'Y', 'y'), 'Z', 'z') AS BINARY)) STORED
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE EntriesExt (
  ID INT NOT NULL PRIMARY KEY,
  Info LONGTEXT,
  JobGUID VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE EntryCharges (
  EntryID INT NOT NULL,
  QuotaID INT NOT NULL,
  Amount BIGINT DEFAULT 0 NOT NULL,
  PRIMARY KEY (EntryID, QuotaID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Users (
  ID INT NOT NULL PRIMARY KEY,
  Name VARCHAR(400),
  GroupID INT DEFAULT 0 NOT NULL,
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 1 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Computers (
  ID INT NOT NULL PRIMARY KEY,
  Name VARCHAR(400),
  GroupID INT DEFAULT 0 NOT NULL,
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 1 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE `Groups` (
  ID INT NOT NULL PRIMARY KEY,
  Name VARCHAR(400),
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 0 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Printers (
  ID INT NOT NULL PRIMARY KEY,
  GroupID INT DEFAULT 0 NOT NULL,
  ComputerID INT DEFAULT 0 NOT NULL,
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 1 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL,
  Monitored INT DEFAULT 0 NOT NULL,
  Name VARCHAR(400),
  Status INT DEFAULT 0 NOT NULL,
  StatusJob INT DEFAULT 0 NOT NULL,
  StatusLast DATETIME,
  Networked INT DEFAULT 0 NOT NULL,
  Info LONGTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE PaperTypes (
  ID INT NOT NULL PRIMARY KEY,
  Name VARCHAR(255),
  Format VARCHAR(255),
  PaperID INT DEFAULT 0 NOT NULL,
  GrayCost BIGINT DEFAULT 0 NOT NULL,
  ColorCost BIGINT DEFAULT 0 NOT NULL,
  DGrayCost BIGINT DEFAULT 0 NOT NULL,
  DColorCost BIGINT DEFAULT 0 NOT NULL,
  WHin VARCHAR(64),
  WHmm VARCHAR(64)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE PaperCosts (
  ID INT NOT NULL PRIMARY KEY,
  PaperID INT DEFAULT 0 NOT NULL,
  PrinterID INT DEFAULT 0 NOT NULL,
  GrayCost BIGINT DEFAULT 50 NOT NULL,
  ColorCost BIGINT DEFAULT 80 NOT NULL,
  DGrayCost BIGINT DEFAULT 80 NOT NULL,
  DColorCost BIGINT DEFAULT 150 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Quotas (
  ID INT NOT NULL PRIMARY KEY,
  Account BIGINT DEFAULT 0 NOT NULL,
  AccountType INT DEFAULT 0 NOT NULL,
  IsUpdate INT DEFAULT 0 NOT NULL,
  UpdateType INT DEFAULT 0 NOT NULL,
  UpdateMuch BIGINT DEFAULT 0 NOT NULL,
  UpdateWhen INT DEFAULT 0 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Restrictions (
  ID INT NOT NULL PRIMARY KEY,
  IsPagesOver INT DEFAULT 0 NOT NULL,
  PagesOver INT DEFAULT 10 NOT NULL,
  IsSizeOver INT DEFAULT 0 NOT NULL,
  SizeMegOver FLOAT DEFAULT 1.0 NOT NULL,
  IsDocTitle INT DEFAULT 0 NOT NULL,
  DocTitle VARCHAR(255),
  IsColor INT DEFAULT 0 NOT NULL,
  IsDuplex INT DEFAULT 0 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE PaidCards (
  ID INT NOT NULL PRIMARY KEY,
  CardCode VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,
  PCValue BIGINT DEFAULT 0 NOT NULL,
  IsUsed INT DEFAULT 0 NOT NULL,
  UserID INT DEFAULT 0 NOT NULL,
  ComputerID INT DEFAULT 0 NOT NULL,
  Created DATETIME,
  Used DATETIME,
  Expired DATETIME
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE AccessServers (
  ID INT NOT NULL PRIMARY KEY,
  ALevel INT DEFAULT -1 NOT NULL,
  Enabled INT DEFAULT 0 NOT NULL,
  Pass VARCHAR(255),
  LastLog DATETIME
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE AccessUsers (
  ID INT NOT NULL PRIMARY KEY,
  ALevel INT DEFAULT -1 NOT NULL,
  Enabled INT DEFAULT 0 NOT NULL,
  Pass VARCHAR(255),
  LastLog DATETIME,
  Info LONGTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE EventEntries (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  DateTime DATETIME NOT NULL,
  EventID VARCHAR(64),
  Info LONGTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE ClientEventEntries (
  ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  DateTime DATETIME NOT NULL,
  EventID VARCHAR(64),
  UserName VARCHAR(400),
  ComputerName VARCHAR(400),
  Info LONGTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Settings (
  SName VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  SValue LONGTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE SettingsBig (
  SName VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  SValue LONGTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE INDEX IX_Entries_DTime ON Entries (DTime);
CREATE INDEX IX_Entries_Status_DTime ON Entries (Status, DTime);
CREATE INDEX IX_Entries_DateID ON Entries (DateID);
CREATE INDEX IX_Entries_UserID_DateID ON Entries (UserID, DateID);
CREATE INDEX IX_Entries_ComputerID_DateID ON Entries (ComputerID, DateID);
CREATE INDEX IX_Entries_PrinterID_DateID ON Entries (PrinterID, DateID);
CREATE INDEX IX_Entries_Printer_Counter ON Entries (PrinterID, Status, DTime);
CREATE INDEX IX_Entries_Document ON Entries (DocumentKey, DTime, ID);
CREATE INDEX IX_Entries_Document_Desc ON Entries (DocumentKey DESC, DTime, ID);
CREATE INDEX IX_EntriesExt_JobGUID ON EntriesExt (JobGUID);
CREATE INDEX IX_Users_Name ON Users (Name);
CREATE INDEX IX_Users_GroupID ON Users (GroupID);
CREATE INDEX IX_Computers_Name ON Computers (Name);
CREATE INDEX IX_Computers_GroupID ON Computers (GroupID);
CREATE INDEX IX_Groups_Name ON `Groups` (Name);
CREATE INDEX IX_Printers_Name ON Printers (Name, ComputerID);
CREATE INDEX IX_Printers_ComputerID ON Printers (ComputerID);
CREATE INDEX IX_Printers_GroupID ON Printers (GroupID);
CREATE INDEX IX_PaperTypes_PaperID ON PaperTypes (PaperID);
CREATE UNIQUE INDEX UX_PaperCosts_Printer_Paper ON PaperCosts (PrinterID, PaperID);
CREATE UNIQUE INDEX IX_PaidCards_CardCode ON PaidCards (CardCode);
CREATE INDEX IX_EventEntries_DateTime ON EventEntries (DateTime);
CREATE INDEX IX_ClientEventEntries_DateTime ON ClientEventEntries (DateTime);
CREATE INDEX IX_Settings_SName ON Settings (SName);
CREATE INDEX IX_SettingsBig_SName ON SettingsBig (SName);
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (1, 'Letter', '8 1/2 x 11 in', 1, 0, 0, 0, 0, '8.50 x 11.00', '215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (2, 'Letter Small', '8 1/2 x 11 in', 2, 0, 0, 0, 0, '8.50 x 11.00', '215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (3, 'Tabloid', '11 x 17 in', 3, 0, 0, 0, 0, '11.00 x 17.00', '279.40 x 431.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (4, 'Ledger', '17 x 11 in', 4, 0, 0, 0, 0, '17.00 x 11.00', '431.80 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (5, 'Legal', '8 1/2 x 14 in', 5, 0, 0, 0, 0, '8.50 x 14.00', '215.90 x 355.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (6, 'Statement', '5 1/2 x 8 1/2 in', 6, 0, 0, 0, 0, '5.50 x 8.50', '139.70 x 215.90');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (7, 'Executive', '7 1/4 x 10 1/2 in', 7, 0, 0, 0, 0, '7.25 x 10.50', '184.15 x 266.70');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (8, 'A3 sheet', '297 x 420 mm', 8, 0, 0, 0, 0, '11.69 x 16.54', '297.00 x 420.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (9, 'A4 Sheet', '210 x 297 mm', 9, 0, 0, 0, 0, '8.27 x 11.69', '210.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (10, 'A4 small sheet', '210 x 297 mm', 10, 0, 0, 0, 0, '8.27 x 11.69', '210.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (11, 'A5 sheet', '148 x 210 mm', 11, 0, 0, 0, 0, '5.83 x 8.27', '148.00 x 210.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (12, 'B4 sheet', '250 x 354 mm', 12, 0, 0, 0, 0, '9.84 x 13.94', '250.00 x 354.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (13, 'B5 sheet', '182 x 257 mm', 13, 0, 0, 0, 0, '7.17 x 10.12', '182.00 x 257.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (14, 'Folio', '8 1/2 x 13 in', 14, 0, 0, 0, 0, '8.50 x 13.00', '215.90 x 330.20');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (15, 'Quarto', '215 x 275 mm', 15, 0, 0, 0, 0, '8.46 x 10.83', '215.00 x 275.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (16, 'Unassigned 10- by 14-inch sheet', '10 x 14 in', 16, 0, 0, 0, 0, '10.00 x 14.00', '254.00 x 355.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (17, 'Unassigned 11- by 17-inch sheet', '11 x 17 in', 17, 0, 0, 0, 0, '11.00 x 17.00', '279.40 x 431.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (18, 'Note', '8 1/2 x 11 in', 18, 0, 0, 0, 0, '8.50 x 11.00', '215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (19, '#9 Envelope', '3 7/8 x 8 7/8 in', 19, 0, 0, 0, 0, '3.88 x 8.88', '98.42 x 225.42');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (20, '#10 Envelope', '4 1/8 x 9 1/2 in', 20, 0, 0, 0, 0, '4.12 x 9.50', '104.77 x 241.30');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (21, '#11 Envelope', '4 1/2 x 10 3/8 in', 21, 0, 0, 0, 0, '4.50 x 10.38', '114.30 x 263.52');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (22, '#12 Envelope', '4 3/4 x 11 in', 22, 0, 0, 0, 0, '4.75 x 11.00', '120.65 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (23, '#14 Envelope', '5 x 11 1/2 in', 23, 0, 0, 0, 0, '5.00 x 11.50', '127.00 x 292.10');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (24, 'C Sheet', '17 x 22 in', 24, 0, 0, 0, 0, '17.00 x 22.00', '431.80 x 558.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (25, 'D Sheet', '22 x 34 in', 25, 0, 0, 0, 0, '22.00 x 34.00', '558.80 x 863.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (26, 'E Sheet', '34 x 44 in', 26, 0, 0, 0, 0, '34.00 x 44.00', '863.60 x 1117.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (27, 'DL Envelope', '110 x 220 mm', 27, 0, 0, 0, 0, '4.33 x 8.66', '110.00 x 220.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (28, 'C5 Envelope', '162 x 229 mm', 28, 0, 0, 0, 0, '6.38 x 9.02', '162.00 x 229.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (29, 'C3 Envelope', '324 x 458 mm', 29, 0, 0, 0, 0, '12.76 x 18.03', '324.00 x 458.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (30, 'C4 Envelope', '229 x 324 mm', 30, 0, 0, 0, 0, '9.02 x 12.76', '229.00 x 324.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (31, 'C6 Envelope', '114 x 162 mm', 31, 0, 0, 0, 0, '4.49 x 6.38', '114.00 x 162.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (32, 'C65 Envelope', '114 x 229 mm', 32, 0, 0, 0, 0, '4.49 x 9.02', '114.00 x 229.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (33, 'B4 Envelope', '250 x 353 mm', 33, 0, 0, 0, 0, '9.84 x 13.90', '250.00 x 353.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (34, 'B5 Envelope', '176 x 250 mm', 34, 0, 0, 0, 0, '6.93 x 9.84', '176.00 x 250.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (35, 'B6 Envelope', '176 x 125 mm', 35, 0, 0, 0, 0, '6.93 x 4.92', '176.00 x 125.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (36, 'Italy Envelope', '110 x 230 mm', 36, 0, 0, 0, 0, '4.33 x 9.06', '110.00 x 230.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (37, 'Monarch Envelope', '3 7/8 x 7 1/2 in', 37, 0, 0, 0, 0, '3.88 x 7.50', '98.42 x 190.50');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (38, '6 3/4 Envelope', '3 5/8 x 6 1/2 in', 38, 0, 0, 0, 0, '3.62 x 6.50', '92.07 x 165.10');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (39, 'US Std Fanfold', '14 7/8 x 11 in', 39, 0, 0, 0, 0, '14.88 x 11.00', '377.82 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (40, 'German Std Fanfold', '8 1/2 x 12 in', 40, 0, 0, 0, 0, '8.50 x 12.00', '215.90 x 304.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (41, 'German Legal Fanfold', '8 1/2 x 13 in', 41, 0, 0, 0, 0, '8.50 x 13.00', '215.90 x 330.20');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (42, 'B4 (ISO)', '250 x 353 mm', 42, 0, 0, 0, 0, '9.84 x 13.90', '250.00 x 353.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (44, '9 x 11 in', '9 x 11 in', 44, 0, 0, 0, 0, '9.00 x 11.00', '228.60 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (45, '10 x 11 in', '10 x 11 in', 45, 0, 0, 0, 0, '10.00 x 11.00', '254.00 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (46, '15 x 11 in', '15 x 11 in', 46, 0, 0, 0, 0, '15.00 x 11.00', '381.00 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (47, 'Envelope Invite', '220 x 220 mm', 47, 0, 0, 0, 0, '8.66 x 8.66', '220.00 x 220.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (50, 'US Letter Extra', '9 1/2 x 12 in', 50, 0, 0, 0, 0, '9.50 x 12.00', '241.30 x 304.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (51, 'US Legal Extra', '9 1/2 x 15 in', 51, 0, 0, 0, 0, '9.50 x 15.00', '241.30 x 381.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (52, 'US Tabloid Extra', '11.69 x 18 in', 52, 0, 0, 0, 0, '11.69 x 18.00', '296.93 x 457.20');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (53, 'A4 Extra', '9.27 x 12.69 in', 53, 0, 0, 0, 0, '9.27 x 12.69', '235.46 x 322.33');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (54, 'Letter Transverse', '8 1/2 x 11 in', 54, 0, 0, 0, 0, '8.50 x 11.00', '215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (55, 'A4 Transverse', '210 x 297 mm', 55, 0, 0, 0, 0, '8.27 x 11.69', '210.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (56, 'Letter Extra Transverse', '9 1/2 x 12 in', 56, 0, 0, 0, 0, '9.50 x 12.00', '241.30 x 304.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (57, 'SuperA/SuperA/A4', '227 x 356 mm', 57, 0, 0, 0, 0, '8.94 x 14.02', '227.00 x 356.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (58, 'SuperB/SuperB/A3', '305 x 487 mm', 58, 0, 0, 0, 0, '12.01 x 19.17', '305.00 x 487.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (59, 'US Letter Plus', '8 1/2 x 12.69 in', 59, 0, 0, 0, 0, '8.50 x 12.69', '215.90 x 322.33');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (60, 'A4 Plus', '210 x 330 mm', 60, 0, 0, 0, 0, '8.27 x 12.99', '210.00 x 330.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (61, 'A5 Transverse', '148 x 210 mm', 61, 0, 0, 0, 0, '5.83 x 8.27', '148.00 x 210.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (62, 'B5 (JIS) Transverse', '182 x 257 mm', 62, 0, 0, 0, 0, '7.17 x 10.12', '182.00 x 257.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (63, 'A3 Extra', '322 x 445 mm', 63, 0, 0, 0, 0, '12.68 x 17.52', '322.00 x 445.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (64, 'A5 Extra', '174 x 235 mm', 64, 0, 0, 0, 0, '6.85 x 9.25', '174.00 x 235.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (65, 'B5 (ISO) Extra', '201 x 276 mm', 65, 0, 0, 0, 0, '7.91 x 10.87', '201.00 x 276.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (66, 'A2', '420 x 594 mm', 66, 0, 0, 0, 0, '16.54 x 23.39', '420.00 x 594.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (67, 'A3 Transverse', '297 x 420 mm', 67, 0, 0, 0, 0, '11.69 x 16.54', '297.00 x 420.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (68, 'A3 Extra Transverse', '322 x 445 mm', 68, 0, 0, 0, 0, '12.68 x 17.52', '322.00 x 445.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (70, 'A6', '105 x 148 mm', 70, 0, 0, 0, 0, '4.13 x 5.83', '105.00 x 148.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (75, 'Letter Rotated', '11 x 8 1/2 in', 75, 0, 0, 0, 0, '11.00 x 8.50', '279.40 x 215.90');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (76, 'A3 Rotated', '420 x 297 mm', 76, 0, 0, 0, 0, '16.54 x 11.69', '420.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (77, 'A4 Rotated', '297 x 210 mm', 77, 0, 0, 0, 0, '11.69 x 8.27', '297.00 x 210.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (78, 'A5 Rotated', '210 x 148 mm', 78, 0, 0, 0, 0, '8.27 x 5.83', '210.00 x 148.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (79, 'B4 (JIS) Rotated', '364 x 257 mm', 79, 0, 0, 0, 0, '14.33 x 10.12', '364.00 x 257.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (80, 'B5 (JIS) Rotated', '257 x 182 mm', 80, 0, 0, 0, 0, '10.12 x 7.17', '257.00 x 182.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (83, 'A6 Rotated', '148 x 105 mm', 83, 0, 0, 0, 0, '5.83 x 4.13', '148.00 x 105.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (88, 'B6 (JIS)', '128 x 182 mm', 88, 0, 0, 0, 0, '5.04 x 7.17', '128.00 x 182.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (89, 'B6 (JIS)', '182 x 128 mm', 89, 0, 0, 0, 0, '7.17 x 5.04', '182.00 x 128.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (90, '12 x 11 in', '12 x 11 in', 90, 0, 0, 0, 0, '12.00 x 11.00', '304.80 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (100, 'Custom', 'other sizes', 0, 0, 0, 0, 0, '8.50 x 11.00', '215.90 x 279.40');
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
INSERT INTO Settings (SName, SValue) VALUES ('DefPaperCostSquareColorCost', '0.20');
INSERT INTO Settings (SName, SValue) VALUES ('AllowScripting', '1');
INSERT INTO Settings (SName, SValue) VALUES ('bReportMail', '0');
INSERT INTO Settings (SName, SValue) VALUES ('ReportMailFreq', '0');
