-- The schema as databases made before the Charged and JobGUID columns and their indexes hold it.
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
  Reason INT DEFAULT 0 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE EntriesExt (
  ID INT NOT NULL PRIMARY KEY,
  Info LONGTEXT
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
  GrayCost INT DEFAULT 0 NOT NULL,
  ColorCost INT DEFAULT 0 NOT NULL,
  DGrayCost INT DEFAULT 0 NOT NULL,
  DColorCost INT DEFAULT 0 NOT NULL,
  WHin VARCHAR(64),
  WHmm VARCHAR(64)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE PaperCosts (
  ID INT NOT NULL PRIMARY KEY,
  PaperID INT DEFAULT 0 NOT NULL,
  PrinterID INT DEFAULT 0 NOT NULL,
  GrayCost INT DEFAULT 50 NOT NULL,
  ColorCost INT DEFAULT 80 NOT NULL,
  DGrayCost INT DEFAULT 80 NOT NULL,
  DColorCost INT DEFAULT 150 NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Quotas (
  ID INT NOT NULL PRIMARY KEY,
  Account INT DEFAULT 0 NOT NULL,
  AccountType INT DEFAULT 0 NOT NULL,
  IsUpdate INT DEFAULT 0 NOT NULL,
  UpdateType INT DEFAULT 0 NOT NULL,
  UpdateMuch INT DEFAULT 0 NOT NULL,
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
  CardCode VARCHAR(255),
  PCValue INT DEFAULT 0 NOT NULL,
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
