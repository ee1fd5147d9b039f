// Who is writing: the names under which a program's logs, traces and named locks appear.
//
// The server and the connector share the log writer, the trace writers and the scope lock but
// differ in their program name, trace switch, lock prefix, event-log header and the registry
// keys that name their log folder. A program chooses its identity once at its entry, before any
// thread starts; until then the server's identity holds.
#pragma once

#include <string_view>

struct ProgramIdentity {
  std::u16string_view name;         // "Kestrum": the first word of every trace line
  std::u16string_view traceEvent;   // the named event that switches tracing on
  std::u16string_view mutexPrefix;  // put before the suffix of every CGlobalMutexLock
  int logRuleLength;                // "=" characters under the event-log title
  // Format of WriteQueryTrace: three texts, then process id, thread id, file, function, line.
  std::u16string_view queryTraceFormat;
  // The registry keys (under HKLM) searched in order for LogPrintDirectory.
  std::u16string_view logFolderKeys[2];
  // Log purges leave alone names dated outside 1970 to 3000.
  bool purgeChecksYearRange;
};

extern const ProgramIdentity kServerIdentity;
extern const ProgramIdentity kConnectorIdentity;

// The identity in force (the server's until SetProgramIdentity).
const ProgramIdentity& CurrentProgram();
// Chooses the identity for the whole process; the object must outlive every later call.
void SetProgramIdentity(const ProgramIdentity& identity);
