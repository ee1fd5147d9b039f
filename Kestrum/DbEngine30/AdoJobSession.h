// One job's statements on a server database, on the thread that runs the job.
#pragma once

#include <memory>

class CDbEngine;
struct AdoJobLease;

// While it lives, every ADO operation of the engine run on this thread takes one leased write
// connection instead of a lease of its own (an operation started while another one works on it,
// such as a failure's event line, still leases its own): the job's statements stay prepared
// on one session; where the engine groups reads (not MariaDB or MySQL, whose reads run on their
// own) they are one transaction, which the job's append takes over
// (CADOConnection::JoinGroupedReads), so a job is one transaction. The connection is
// leased at the first statement. Does nothing on SQLite or without a database; inside another
// session of the thread it adds nothing, but its Release gives back the outer one's connection.
class AdoJobSession {
 public:
  explicit AdoJobSession(CDbEngine& engine);
  // Ends the grouped reads and gives the connection back.
  ~AdoJobSession();
  AdoJobSession(const AdoJobSession&) = delete;
  AdoJobSession& operator=(const AdoJobSession&) = delete;
  // Gives the connection back now, before a wait that must not hold it (a script's run, the
  // user's answer); a later statement leases one again.
  void Release();

 private:
  CDbEngine* engine_;
  std::unique_ptr<AdoJobLease> lease_;  // null: no session of its own
};
