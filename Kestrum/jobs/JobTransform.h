// The per-job transformation instructions: the element <Transform> of the reply to a
// connector's "preprocess" command, built by testing one job against the transformation
// rules. Each category gives at most one instruction, from the first of its rules that
// matches the job:
//
//   <Transform>[watermark][gray]<GlobalRedirectEnable>0|1</GlobalRedirectEnable>LF
//   [redirect][page images][spool file]</Transform>
//
// every instruction line ended by LF. Every value that comes from a job or the directory
// (names, the document name, the time) is XML-escaped, so that it stays text whatever it
// holds; the watermark text of a rule is XML text already (as the rules document holds it)
// and is only made safe, never unescaped.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "Kestrum/jobs/TransformSettings.h"
#include "common/Amount.h"

// The fields of the job's print-log entry that the rules look at.
struct TransformJob {
  int32_t UserID = 0;
  int32_t ComputerID = 0;
  int32_t PrinterID = 0;
  std::u16string Document;
  uint32_t TotalPages = 0;
  int32_t Color = 0;    // non-zero: colour
  int32_t Duplex = 0;   // non-zero: duplex
  uint32_t JobSize = 0; // bytes
  CAmount Cost;
};

// What the rules use of a user, computer or printer row.
struct TransformObject {
  int32_t GroupID = 0;
  std::u16string Name;
};

// The directory look-ups by id that the rules make (the data engine's quick look-ups). Each
// is true, with the object filled, when the row exists.
class TransformDirectory {
 public:
  virtual ~TransformDirectory() = default;
  virtual bool QuickGetComputer(int32_t id, TransformObject& object) = 0;
  virtual bool QuickGetUser(int32_t id, TransformObject& object) = 0;
  // A printer of any print server.
  virtual bool QuickGetPrinter(int32_t id, TransformObject& object) = 0;
  // True once a look-up could not be made (the database did not answer): its false said
  // nothing of the row.
  virtual bool Failed() const { return false; }
};

// The relation test of a rule: Relation 9/10 pages fewer/more than Value, 11/12 cost
// lower/higher, 13/14 size in megabytes smaller/larger, 15/16 colour/monochrome, 17/18
// duplex/simplex; every comparison strict, any other code never holds.
bool RelationHolds(int32_t relation, std::u16string_view value, const TransformJob& job);

// The whole test of a rule of any category: its object test (ObjectType 0 every job, 1 the
// printer, 2 the user, 3 the computer, 4 the group of the computer, printer or user; ObjectID
// 0 any) and its relation test.
bool RuleMatchesJob(int32_t objectType, int32_t objectId, int32_t relation, std::u16string_view value,
                    const TransformJob& job, TransformDirectory& directory);

// The rule's watermark text with %C, %P, %U (the names looked up by id, empty when not
// found), %D (the document), %T (date and time of now), %S (size in bytes) and %N (pages)
// replaced in that order, each value XML-escaped.
std::u16string ExpandWatermarkTokens(std::u16string_view text, const TransformJob& job,
                                     TransformDirectory& directory, time_t now);

// The instruction texts, each line ended by LF.
std::u16string WriteWatermarkInstruction(const TransfWatermark& rule, std::u16string_view expandedText);
std::u16string WriteRedirectInstruction(const TransfRedirect& rule, std::u16string_view printerName);
std::u16string WriteImageInstruction(const TransfImage& rule);
std::u16string WriteGrayInstruction(const TransfItem& rule);
std::u16string WriteSpoolerInstruction(const TransfItem& rule);

// The element <Transform> for the job under the rules as they are in settings (the caller
// holds a snapshot); now is the time %T shows. Empty when a look-up of the directory failed:
// rules tested on rows not read could stamp the wrong names or send the job elsewhere.
std::u16string BuildJobTransform(const TransformSettings& settings, const TransformJob& job,
                                 TransformDirectory& directory, time_t now);
