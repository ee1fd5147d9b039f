// Working records of the server: values passed between its parts that no single table holds.
// Field kinds are those of RowRecords.h; "now" is the moment of construction.
#pragma once

#include <chrono>

#include "Kestrum/DbEngine30/ClientSession.h"  // the logged-in desktop clients
#include "Kestrum/DbEngine30/PrintInfoRecord.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "common/Amount.h"

#include <cstdint>
#include <ctime>
#include <string>


// One message waiting to be sent to a print server's connector.
struct ConnectorMessage {
  int32_t ServerID = -1;  // the print server's computer id (its AccessServers row); -1: none
  std::u16string Command;
  std::u16string Message;
  std::u16string Reply;  // what the connector (or the client, on a failure) answered last
  int32_t Attempts = 0;  // sends that found no connector
  std::chrono::steady_clock::time_point NotBefore{};  // not sent again before this
};

// Page images of a job that arrived before the job's print-log entry could take them; kept by
// job GUID until the job-information merge adds them.
struct JobImagesRecord {
  std::u16string Images = u"<Images></Images>";
  time_t Received = time(nullptr);
  int32_t TotalPages = 0;
  std::string Paper = "Unknown";  // ANSI text
  int32_t ServerID = 0;  // the print server whose connector sent it
};

// The outcome of a processed job, kept by job GUID so that later messages about the job find
// its print-log entry.
struct JobInfoRecord {
  int32_t EntryID = 0;
  time_t Time = time(nullptr);
  int32_t Result = 1;  // 0 "cancel", 1 "ok", 2 "cancel_paused", 3 "ok_paused"
  int32_t ServerID = 0;  // the print server whose connector sent it
};

// One object found by the console's global search.
struct SearchHit {
  int32_t ID = 0;
  int32_t Kind = 0;  // the kind of object, as the search numbers them
  std::u16string Name;
  std::u16string Link;  // HTML link to the object's page
  std::u16string Note;
};

// One information item of the dashboard; the fields are the attributes of its "info" element,
// in this order.
struct DashboardAlert {
  DashboardAlert(std::u16string header, std::u16string label, std::u16string label_type, int32_t label_is_date,
                 std::u16string tag_text, std::u16string type_text, std::u16string text, std::u16string link_text,
                 std::u16string link);

  std::u16string header;
  std::u16string label;
  std::u16string label_type;
  int32_t label_is_date;  // written "1" when 1, else "0"
  std::u16string tag_text;
  std::u16string type_text;
  std::u16string text;
  std::u16string link_text;
  std::u16string link;
};
