// Row records of the data model: each carries one row of a database table between the data
// engine and the rest of the server. A record holds no ID of its own unless it says so: the
// row's ID is the key under which the caller keeps it (maps of whole tables keyed by ID).
//
// Field kinds: a flag holds 1 or 0 (loaders store 1 only for a column that holds exactly 1);
// an amount is a CAmount, whose integer of thousandths is what the money columns store; a
// time is seconds since 1970 UTC, stored as local-time text "YYYY-MM-DD hh:mm:ss". "now" as a
// default is the moment the record is constructed.
#pragma once

#include "common/Amount.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>

// One print-log entry, a row of Entries. The DateID column is derived from DTime by the
// writers and skipped by the readers.
struct EntryRecord {
  int32_t ID = 0;
  int32_t UserID = 0;
  int32_t ComputerID = 0;
  int32_t PrinterID = 0;
  int32_t PaperTypeID = 0;
  std::u16string Document;
  std::u16string Datatype;
  time_t DTime = time(nullptr);
  int32_t TotalPages = 0;
  int32_t Copies = 0;
  int32_t Color = 0;   // flag
  int32_t Duplex = 0;  // flag
  int32_t JobSize = 0;
  CAmount Cost;
  int32_t Status = 0;  // 1 printed, 0 rejected, 2 and 3 held for a release decision
  int32_t Reason = 0;  // the job's JobReason code
};

// The Info document of EntriesExt for one entry (the row's ID is the entry's ID): among others
// the job's GUID (JobGUID) and its page images (Images).
struct EntryExtRecord {
  std::u16string Info = u"<Info></Info>";
};

// One server event, a row of EventEntries.
// The width of the Name column of users, computers, groups and printers: a longer name is
// refused, never cut or stored past the column.
inline constexpr size_t kObjectNameColumnWidth = 400;

struct EventRecord {
  time_t DateTime = time(nullptr);
  std::u16string EventID = u"Unknown";  // the event code as text
  std::u16string Info;
};

// One event reported by a desktop client, a row of ClientEventEntries.
struct ClientEventRecord {
  time_t DateTime = time(nullptr);
  std::u16string EventID;
  std::u16string UserName;
  std::u16string ComputerName;
  std::u16string Info;
};

// One row of Users or of Computers: both tables have these columns. A computer's Name is held
// in the UNC form ("\\" and the name in capitals).
struct UserComputerRecord {
  int32_t GroupID = 0;
  int32_t QuotaID = 0;
  int32_t RestrictionID = 0;
  std::u16string Name;
  int32_t Enabled = 1;  // flag
  int32_t Removed = 0;  // flag
};

// One row of Groups. A new group is disabled, unlike a new user or computer.
struct GroupRecord {
  int32_t QuotaID = 0;
  int32_t RestrictionID = 0;
  std::u16string Name;
  int32_t Enabled = 0;  // flag
  int32_t Removed = 0;  // flag
};

// One row of Printers together with the settings the table keeps as the XML document in its
// Info column (root "printer", one element per field of the second block). The loaders do not
// read Status, StatusJob and StatusLast; printer monitoring sets them when it writes the columns.
struct PrinterRecord {
  PrinterRecord();

  int32_t GroupID = 0;
  int32_t ComputerID = 0;  // the print server's computer; below 1: none
  int32_t RestrictionID = 0;
  int32_t QuotaID = 0;
  std::u16string Name;
  int32_t Enabled = 1;    // flag
  int32_t Monitored = 0;  // flag
  int32_t Removed = 0;    // flag
  int32_t Status = 0;
  int32_t StatusJob = 0;
  int32_t Networked = 0;  // flag
  time_t StatusLast;      // 2011-01-01 00:00:00 local

  // Held in Info. Amounts are stored there as their integer of thousandths.
  std::u16string alias;     // display name
  int32_t bw = 0;           // flag
  int32_t hv = 0;           // flag
  int32_t ig = 0;           // flag: an ignored printer
  time_t cntrst;            // counter reset time; now
  int32_t pct = 0;          // paper-cost type
  CAmount pcsgc{8};         // per-sheet grey cost
  CAmount pcscc{20};        // per-sheet colour cost
  int32_t pcsdd = 25;       // per-sheet duplex percentage
  CAmount pcqgc{8};         // per-area grey cost
  CAmount pcqcc{20};        // per-area colour cost
  int32_t pcqdd = 25;       // per-area duplex percentage
  CAmount pclgc{120};       // per-length grey cost
  CAmount pclcc{450};       // per-length colour cost
  int32_t pcldd = 25;       // per-length duplex percentage
  int32_t svimgs = 1;       // flag: save page images
};

// One row of PaperTypes.
struct PaperTypeRecord {
  std::u16string Name;
  std::u16string Format;
  int32_t PaperID = 0;
  CAmount GrayCost;
  CAmount ColorCost;
  CAmount DGrayCost;
  CAmount DColorCost;
  std::u16string WHin = u"8.50 x 11.00";     // width x height in inches
  std::u16string WHmm = u"215.90 x 279.40";  // width x height in millimetres
};

// One row of PaperCosts: the prices of one paper type on one printer.
struct PaperCostRecord {
  int32_t PrinterID = 0;
  int32_t PaperID = 0;
  CAmount GrayCost{50};
  CAmount ColorCost{80};
  CAmount DGrayCost{80};
  CAmount DColorCost{150};
};

// One row of Quotas.
struct QuotaRecord {
  CAmount Account;  // the balance
  int32_t AccountType = 0;
  int32_t IsUpdate = 0;  // flag: automatic refill on
  int32_t UpdateType = 0;
  CAmount UpdateMuch;  // refill amount
  int32_t UpdateWhen = 0;
};

// One row of Restrictions. IsColor and IsDuplex are read as stored, not reduced to 0 or 1.
struct RestrictionRecord {
  int32_t IsPagesOver = 0;  // flag
  int32_t PagesOver = 10;
  int32_t IsSizeOver = 0;    // flag
  float SizeMegOver = 1.0f;  // megabytes
  int32_t IsDocTitle = 0;    // flag
  std::u16string DocTitle;
  int32_t IsColor = 0;
  int32_t IsDuplex = 0;
};

// One row of PaidCards, a prepaid card.
struct PaidCardRecord {
  std::u16string CardCode;
  CAmount PCValue;
  int32_t IsUsed = 0;  // flag
  int32_t UserID = 0;
  int32_t ComputerID = 0;
  time_t Created = time(nullptr);
  time_t Used = Created;
  time_t Expired = Created;
};

// The profile document a new console account starts with.
inline constexpr std::u16string_view kDefaultAccessInfo =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookies></cookies><ismobile>false</ismobile>"
    u"<colorscheme>0</colorscheme><lastreports></lastreports></access>";

// One row of AccessServers (print servers' connector accounts) or AccessUsers (console
// accounts); AccessServers has no Info column. A NULL LastLog or Info keeps the default.
struct AccessAccountRecord {
  std::u16string Pass;  // the stored password form
  int32_t Enabled = 0;  // flag
  int32_t Level = -1;
  time_t LastLog = time(nullptr);
  std::u16string Info{kDefaultAccessInfo};
};

// The console profile held in an AccessUsers Info document.
struct AccessProfile {
  std::map<std::u16string, time_t> cookies;  // session token -> expiry
  int32_t ismobile = 0;                      // flag
  int32_t colorscheme = 0;
  std::u16string lastreports;
  std::list<std::string> pushes;  // push subscriptions, ANSI text
};
