CREATE TABLE Entries (
  ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  DateID INT DEFAULT 0 NOT NULL,
  UserID INT DEFAULT 0 NOT NULL,
  ComputerID INT DEFAULT 0 NOT NULL,
  PrinterID INT DEFAULT 0 NOT NULL,
  PaperTypeID INT DEFAULT 0 NOT NULL,
  Document NVARCHAR(255),
  Datatype NVARCHAR(255),
  DTime DATETIME NOT NULL,
  TotalPages INT DEFAULT 0 NOT NULL,
  Copies INT DEFAULT 0 NOT NULL,
  Color INT DEFAULT 0 NOT NULL,
  Duplex INT DEFAULT 0 NOT NULL,
  JobSize BIGINT DEFAULT 0 NOT NULL,
  Cost BIGINT DEFAULT 0 NOT NULL,
  Status INT DEFAULT 0 NOT NULL,
  Reason INT DEFAULT 0 NOT NULL,
  Charged INT DEFAULT 0 NOT NULL
);
CREATE TABLE EntriesExt (
  ID INT NOT NULL PRIMARY KEY,
  Info NVARCHAR(MAX),
  JobGUID NVARCHAR(255) COLLATE Latin1_General_BIN2
);
CREATE TABLE EntryCharges (
  EntryID INT NOT NULL,
  QuotaID INT NOT NULL,
  Amount BIGINT DEFAULT 0 NOT NULL,
  PRIMARY KEY (EntryID, QuotaID)
);
CREATE TABLE Users (
  ID INT NOT NULL PRIMARY KEY,
  Name NVARCHAR(400),
  GroupID INT DEFAULT 0 NOT NULL,
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 1 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL
);
CREATE TABLE Computers (
  ID INT NOT NULL PRIMARY KEY,
  Name NVARCHAR(400),
  GroupID INT DEFAULT 0 NOT NULL,
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 1 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL
);
CREATE TABLE Groups (
  ID INT NOT NULL PRIMARY KEY,
  Name NVARCHAR(400),
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 0 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL
);
CREATE TABLE Printers (
  ID INT NOT NULL PRIMARY KEY,
  GroupID INT DEFAULT 0 NOT NULL,
  ComputerID INT DEFAULT 0 NOT NULL,
  QuotaID INT DEFAULT 0 NOT NULL,
  RestrictionID INT DEFAULT 0 NOT NULL,
  Enabled INT DEFAULT 1 NOT NULL,
  Removed INT DEFAULT 0 NOT NULL,
  Monitored INT DEFAULT 0 NOT NULL,
  Name NVARCHAR(400),
  Status INT DEFAULT 0 NOT NULL,
  StatusJob INT DEFAULT 0 NOT NULL,
  StatusLast DATETIME,
  Networked INT DEFAULT 0 NOT NULL,
  Info NVARCHAR(MAX)
);
CREATE TABLE PaperTypes (
  ID INT NOT NULL PRIMARY KEY,
  Name NVARCHAR(255),
  Format NVARCHAR(255),
  PaperID INT DEFAULT 0 NOT NULL,
  GrayCost BIGINT DEFAULT 0 NOT NULL,
  ColorCost BIGINT DEFAULT 0 NOT NULL,
  DGrayCost BIGINT DEFAULT 0 NOT NULL,
  DColorCost BIGINT DEFAULT 0 NOT NULL,
  WHin NVARCHAR(64),
  WHmm NVARCHAR(64)
);
CREATE TABLE PaperCosts (
  ID INT NOT NULL PRIMARY KEY,
  PaperID INT DEFAULT 0 NOT NULL,
  PrinterID INT DEFAULT 0 NOT NULL,
  GrayCost BIGINT DEFAULT 50 NOT NULL,
  ColorCost BIGINT DEFAULT 80 NOT NULL,
  DGrayCost BIGINT DEFAULT 80 NOT NULL,
  DColorCost BIGINT DEFAULT 150 NOT NULL
);
CREATE TABLE Quotas (
  ID INT NOT NULL PRIMARY KEY,
  Account BIGINT DEFAULT 0 NOT NULL,
  AccountType INT DEFAULT 0 NOT NULL,
  IsUpdate INT DEFAULT 0 NOT NULL,
  UpdateType INT DEFAULT 0 NOT NULL,
  UpdateMuch BIGINT DEFAULT 0 NOT NULL,
  UpdateWhen INT DEFAULT 0 NOT NULL
);
CREATE TABLE Restrictions (
  ID INT NOT NULL PRIMARY KEY,
  IsPagesOver INT DEFAULT 0 NOT NULL,
  PagesOver INT DEFAULT 10 NOT NULL,
  IsSizeOver INT DEFAULT 0 NOT NULL,
  SizeMegOver REAL DEFAULT 1.0 NOT NULL,
  IsDocTitle INT DEFAULT 0 NOT NULL,
  DocTitle NVARCHAR(255),
  IsColor INT DEFAULT 0 NOT NULL,
  IsDuplex INT DEFAULT 0 NOT NULL
);
CREATE TABLE PaidCards (
  ID INT NOT NULL PRIMARY KEY,
  CardCode NVARCHAR(255),
  PCValue BIGINT DEFAULT 0 NOT NULL,
  IsUsed INT DEFAULT 0 NOT NULL,
  UserID INT DEFAULT 0 NOT NULL,
  ComputerID INT DEFAULT 0 NOT NULL,
  Created DATETIME,
  Used DATETIME,
  Expired DATETIME
);
CREATE TABLE AccessServers (
  ID INT NOT NULL PRIMARY KEY,
  ALevel INT DEFAULT -1 NOT NULL,
  Enabled INT DEFAULT 0 NOT NULL,
  Pass NVARCHAR(255),
  LastLog DATETIME
);
CREATE TABLE AccessUsers (
  ID INT NOT NULL PRIMARY KEY,
  ALevel INT DEFAULT -1 NOT NULL,
  Enabled INT DEFAULT 0 NOT NULL,
  Pass NVARCHAR(255),
  LastLog DATETIME,
  Info NVARCHAR(MAX)
);
CREATE TABLE EventEntries (
  ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  DateTime DATETIME NOT NULL,
  EventID NVARCHAR(64),
  Info NVARCHAR(MAX)
);
CREATE TABLE ClientEventEntries (
  ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  DateTime DATETIME NOT NULL,
  EventID NVARCHAR(64),
  UserName NVARCHAR(400),
  ComputerName NVARCHAR(400),
  Info NVARCHAR(MAX)
);
CREATE TABLE Settings (
  SName NVARCHAR(255) COLLATE Latin1_General_BIN2 NOT NULL,
  SValue NVARCHAR(MAX)
);
CREATE TABLE SettingsBig (
  SName NVARCHAR(255) COLLATE Latin1_General_BIN2 NOT NULL,
  SValue NVARCHAR(MAX)
);
CREATE INDEX IX_Entries_DTime ON Entries (DTime);
CREATE INDEX IX_Entries_Status_DTime ON Entries (Status, DTime);
CREATE INDEX IX_Entries_DateID ON Entries (DateID);
CREATE INDEX IX_Entries_UserID_DateID ON Entries (UserID, DateID);
CREATE INDEX IX_Entries_ComputerID_DateID ON Entries (ComputerID, DateID);
CREATE INDEX IX_Entries_PrinterID_DateID ON Entries (PrinterID, DateID);
CREATE INDEX IX_Entries_Printer_Counter ON Entries (PrinterID, Status, DTime);
CREATE INDEX IX_EntriesExt_JobGUID ON EntriesExt (JobGUID);
CREATE INDEX IX_Users_Name ON Users (Name);
CREATE INDEX IX_Users_GroupID ON Users (GroupID);
CREATE INDEX IX_Computers_Name ON Computers (Name);
CREATE INDEX IX_Computers_GroupID ON Computers (GroupID);
CREATE INDEX IX_Groups_Name ON Groups (Name);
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
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (1, N'Letter', N'8 1/2 x 11 in', 1, 0, 0, 0, 0, N'8.50 x 11.00', N'215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (2, N'Letter Small', N'8 1/2 x 11 in', 2, 0, 0, 0, 0, N'8.50 x 11.00', N'215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (3, N'Tabloid', N'11 x 17 in', 3, 0, 0, 0, 0, N'11.00 x 17.00', N'279.40 x 431.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (4, N'Ledger', N'17 x 11 in', 4, 0, 0, 0, 0, N'17.00 x 11.00', N'431.80 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (5, N'Legal', N'8 1/2 x 14 in', 5, 0, 0, 0, 0, N'8.50 x 14.00', N'215.90 x 355.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (6, N'Statement', N'5 1/2 x 8 1/2 in', 6, 0, 0, 0, 0, N'5.50 x 8.50', N'139.70 x 215.90');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (7, N'Executive', N'7 1/4 x 10 1/2 in', 7, 0, 0, 0, 0, N'7.25 x 10.50', N'184.15 x 266.70');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (8, N'A3 sheet', N'297 x 420 mm', 8, 0, 0, 0, 0, N'11.69 x 16.54', N'297.00 x 420.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (9, N'A4 Sheet', N'210 x 297 mm', 9, 0, 0, 0, 0, N'8.27 x 11.69', N'210.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (10, N'A4 small sheet', N'210 x 297 mm', 10, 0, 0, 0, 0, N'8.27 x 11.69', N'210.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (11, N'A5 sheet', N'148 x 210 mm', 11, 0, 0, 0, 0, N'5.83 x 8.27', N'148.00 x 210.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (12, N'B4 sheet', N'250 x 354 mm', 12, 0, 0, 0, 0, N'9.84 x 13.94', N'250.00 x 354.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (13, N'B5 sheet', N'182 x 257 mm', 13, 0, 0, 0, 0, N'7.17 x 10.12', N'182.00 x 257.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (14, N'Folio', N'8 1/2 x 13 in', 14, 0, 0, 0, 0, N'8.50 x 13.00', N'215.90 x 330.20');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (15, N'Quarto', N'215 x 275 mm', 15, 0, 0, 0, 0, N'8.46 x 10.83', N'215.00 x 275.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (16, N'Unassigned 10- by 14-inch sheet', N'10 x 14 in', 16, 0, 0, 0, 0, N'10.00 x 14.00', N'254.00 x 355.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (17, N'Unassigned 11- by 17-inch sheet', N'11 x 17 in', 17, 0, 0, 0, 0, N'11.00 x 17.00', N'279.40 x 431.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (18, N'Note', N'8 1/2 x 11 in', 18, 0, 0, 0, 0, N'8.50 x 11.00', N'215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (19, N'#9 Envelope', N'3 7/8 x 8 7/8 in', 19, 0, 0, 0, 0, N'3.88 x 8.88', N'98.42 x 225.42');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (20, N'#10 Envelope', N'4 1/8 x 9 1/2 in', 20, 0, 0, 0, 0, N'4.12 x 9.50', N'104.77 x 241.30');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (21, N'#11 Envelope', N'4 1/2 x 10 3/8 in', 21, 0, 0, 0, 0, N'4.50 x 10.38', N'114.30 x 263.52');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (22, N'#12 Envelope', N'4 3/4 x 11 in', 22, 0, 0, 0, 0, N'4.75 x 11.00', N'120.65 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (23, N'#14 Envelope', N'5 x 11 1/2 in', 23, 0, 0, 0, 0, N'5.00 x 11.50', N'127.00 x 292.10');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (24, N'C Sheet', N'17 x 22 in', 24, 0, 0, 0, 0, N'17.00 x 22.00', N'431.80 x 558.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (25, N'D Sheet', N'22 x 34 in', 25, 0, 0, 0, 0, N'22.00 x 34.00', N'558.80 x 863.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (26, N'E Sheet', N'34 x 44 in', 26, 0, 0, 0, 0, N'34.00 x 44.00', N'863.60 x 1117.60');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (27, N'DL Envelope', N'110 x 220 mm', 27, 0, 0, 0, 0, N'4.33 x 8.66', N'110.00 x 220.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (28, N'C5 Envelope', N'162 x 229 mm', 28, 0, 0, 0, 0, N'6.38 x 9.02', N'162.00 x 229.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (29, N'C3 Envelope', N'324 x 458 mm', 29, 0, 0, 0, 0, N'12.76 x 18.03', N'324.00 x 458.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (30, N'C4 Envelope', N'229 x 324 mm', 30, 0, 0, 0, 0, N'9.02 x 12.76', N'229.00 x 324.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (31, N'C6 Envelope', N'114 x 162 mm', 31, 0, 0, 0, 0, N'4.49 x 6.38', N'114.00 x 162.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (32, N'C65 Envelope', N'114 x 229 mm', 32, 0, 0, 0, 0, N'4.49 x 9.02', N'114.00 x 229.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (33, N'B4 Envelope', N'250 x 353 mm', 33, 0, 0, 0, 0, N'9.84 x 13.90', N'250.00 x 353.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (34, N'B5 Envelope', N'176 x 250 mm', 34, 0, 0, 0, 0, N'6.93 x 9.84', N'176.00 x 250.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (35, N'B6 Envelope', N'176 x 125 mm', 35, 0, 0, 0, 0, N'6.93 x 4.92', N'176.00 x 125.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (36, N'Italy Envelope', N'110 x 230 mm', 36, 0, 0, 0, 0, N'4.33 x 9.06', N'110.00 x 230.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (37, N'Monarch Envelope', N'3 7/8 x 7 1/2 in', 37, 0, 0, 0, 0, N'3.88 x 7.50', N'98.42 x 190.50');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (38, N'6 3/4 Envelope', N'3 5/8 x 6 1/2 in', 38, 0, 0, 0, 0, N'3.62 x 6.50', N'92.07 x 165.10');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (39, N'US Std Fanfold', N'14 7/8 x 11 in', 39, 0, 0, 0, 0, N'14.88 x 11.00', N'377.82 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (40, N'German Std Fanfold', N'8 1/2 x 12 in', 40, 0, 0, 0, 0, N'8.50 x 12.00', N'215.90 x 304.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (41, N'German Legal Fanfold', N'8 1/2 x 13 in', 41, 0, 0, 0, 0, N'8.50 x 13.00', N'215.90 x 330.20');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (42, N'B4 (ISO)', N'250 x 353 mm', 42, 0, 0, 0, 0, N'9.84 x 13.90', N'250.00 x 353.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (44, N'9 x 11 in', N'9 x 11 in', 44, 0, 0, 0, 0, N'9.00 x 11.00', N'228.60 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (45, N'10 x 11 in', N'10 x 11 in', 45, 0, 0, 0, 0, N'10.00 x 11.00', N'254.00 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (46, N'15 x 11 in', N'15 x 11 in', 46, 0, 0, 0, 0, N'15.00 x 11.00', N'381.00 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (47, N'Envelope Invite', N'220 x 220 mm', 47, 0, 0, 0, 0, N'8.66 x 8.66', N'220.00 x 220.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (50, N'US Letter Extra', N'9 1/2 x 12 in', 50, 0, 0, 0, 0, N'9.50 x 12.00', N'241.30 x 304.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (51, N'US Legal Extra', N'9 1/2 x 15 in', 51, 0, 0, 0, 0, N'9.50 x 15.00', N'241.30 x 381.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (52, N'US Tabloid Extra', N'11.69 x 18 in', 52, 0, 0, 0, 0, N'11.69 x 18.00', N'296.93 x 457.20');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (53, N'A4 Extra', N'9.27 x 12.69 in', 53, 0, 0, 0, 0, N'9.27 x 12.69', N'235.46 x 322.33');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (54, N'Letter Transverse', N'8 1/2 x 11 in', 54, 0, 0, 0, 0, N'8.50 x 11.00', N'215.90 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (55, N'A4 Transverse', N'210 x 297 mm', 55, 0, 0, 0, 0, N'8.27 x 11.69', N'210.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (56, N'Letter Extra Transverse', N'9 1/2 x 12 in', 56, 0, 0, 0, 0, N'9.50 x 12.00', N'241.30 x 304.80');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (57, N'SuperA/SuperA/A4', N'227 x 356 mm', 57, 0, 0, 0, 0, N'8.94 x 14.02', N'227.00 x 356.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (58, N'SuperB/SuperB/A3', N'305 x 487 mm', 58, 0, 0, 0, 0, N'12.01 x 19.17', N'305.00 x 487.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (59, N'US Letter Plus', N'8 1/2 x 12.69 in', 59, 0, 0, 0, 0, N'8.50 x 12.69', N'215.90 x 322.33');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (60, N'A4 Plus', N'210 x 330 mm', 60, 0, 0, 0, 0, N'8.27 x 12.99', N'210.00 x 330.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (61, N'A5 Transverse', N'148 x 210 mm', 61, 0, 0, 0, 0, N'5.83 x 8.27', N'148.00 x 210.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (62, N'B5 (JIS) Transverse', N'182 x 257 mm', 62, 0, 0, 0, 0, N'7.17 x 10.12', N'182.00 x 257.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (63, N'A3 Extra', N'322 x 445 mm', 63, 0, 0, 0, 0, N'12.68 x 17.52', N'322.00 x 445.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (64, N'A5 Extra', N'174 x 235 mm', 64, 0, 0, 0, 0, N'6.85 x 9.25', N'174.00 x 235.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (65, N'B5 (ISO) Extra', N'201 x 276 mm', 65, 0, 0, 0, 0, N'7.91 x 10.87', N'201.00 x 276.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (66, N'A2', N'420 x 594 mm', 66, 0, 0, 0, 0, N'16.54 x 23.39', N'420.00 x 594.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (67, N'A3 Transverse', N'297 x 420 mm', 67, 0, 0, 0, 0, N'11.69 x 16.54', N'297.00 x 420.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (68, N'A3 Extra Transverse', N'322 x 445 mm', 68, 0, 0, 0, 0, N'12.68 x 17.52', N'322.00 x 445.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (70, N'A6', N'105 x 148 mm', 70, 0, 0, 0, 0, N'4.13 x 5.83', N'105.00 x 148.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (75, N'Letter Rotated', N'11 x 8 1/2 in', 75, 0, 0, 0, 0, N'11.00 x 8.50', N'279.40 x 215.90');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (76, N'A3 Rotated', N'420 x 297 mm', 76, 0, 0, 0, 0, N'16.54 x 11.69', N'420.00 x 297.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (77, N'A4 Rotated', N'297 x 210 mm', 77, 0, 0, 0, 0, N'11.69 x 8.27', N'297.00 x 210.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (78, N'A5 Rotated', N'210 x 148 mm', 78, 0, 0, 0, 0, N'8.27 x 5.83', N'210.00 x 148.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (79, N'B4 (JIS) Rotated', N'364 x 257 mm', 79, 0, 0, 0, 0, N'14.33 x 10.12', N'364.00 x 257.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (80, N'B5 (JIS) Rotated', N'257 x 182 mm', 80, 0, 0, 0, 0, N'10.12 x 7.17', N'257.00 x 182.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (83, N'A6 Rotated', N'148 x 105 mm', 83, 0, 0, 0, 0, N'5.83 x 4.13', N'148.00 x 105.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (88, N'B6 (JIS)', N'128 x 182 mm', 88, 0, 0, 0, 0, N'5.04 x 7.17', N'128.00 x 182.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (89, N'B6 (JIS)', N'182 x 128 mm', 89, 0, 0, 0, 0, N'7.17 x 5.04', N'182.00 x 128.00');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (90, N'12 x 11 in', N'12 x 11 in', 90, 0, 0, 0, 0, N'12.00 x 11.00', N'304.80 x 279.40');
INSERT INTO PaperTypes (ID, Name, Format, PaperID, GrayCost, ColorCost, DGrayCost, DColorCost, WHin, WHmm) VALUES (100, N'Custom', N'other sizes', 0, 0, 0, 0, 0, N'8.50 x 11.00', N'215.90 x 279.40');
INSERT INTO Settings (SName, SValue) VALUES (N'DefUserGroupID', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterGroupID', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefComputerGroupID', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefGroupQuotaAccountType', N'1');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterMonitored', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefUserQuotaAccountType', N'1');
INSERT INTO Settings (SName, SValue) VALUES (N'DefUserQuotaIsUpdate', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefUserQuotaUpdateType', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefUserQuotaUpdateWhen', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefUserQuotaAccount', N'50.0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefUserQuotaUpdateMuch', N'0.0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterQuotaAccountType', N'1');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterQuotaIsUpdate', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterQuotaUpdateType', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterQuotaUpdateWhen', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterQuotaAccount', N'100.0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPrinterQuotaUpdateMuch', N'0.0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefComputerQuotaAccountType', N'1');
INSERT INTO Settings (SName, SValue) VALUES (N'DefComputerQuotaIsUpdate', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefComputerQuotaUpdateType', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefComputerQuotaUpdateWhen', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefComputerQuotaAccount', N'50.0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefComputerQuotaUpdateMuch', N'0.0');
INSERT INTO Settings (SName, SValue) VALUES (N'DefPaperCostSquareColorCost', N'0.20');
INSERT INTO Settings (SName, SValue) VALUES (N'AllowScripting', N'1');
INSERT INTO Settings (SName, SValue) VALUES (N'bReportMail', N'0');
INSERT INTO Settings (SName, SValue) VALUES (N'ReportMailFreq', N'0');
