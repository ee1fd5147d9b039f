// The CUPS backend "velmora": the print gate's door on a watched queue's device.
//
// CUPS runs it for each job of a queue whose device URI is "velmora:<original>?pipe=<socket>"
// (platform/spooler/PrintGateUri.h), as root when the file is private to root (mode 0700). It
// asks the connector at the socket whether the job may print: the job's id (argv[1]), its
// job-uuid (from the options in argv[5]), the queue (PRINTER) and, for a job sent to a class,
// the class (CLASS; PRINTER is then the class's printer that CUPS gave the job to). Only the
// answer "print" lets the job through to the original URI's own backend, with DEVICE_URI and
// argv[0] set as CUPS would set them, and as the user CUPS would run that backend as.
//
// How a job waits at the door with CUPS 2.4. For a job of several documents the scheduler runs
// one backend and feeds it every document's filter output through one pipe, whose both ends it
// keeps open itself. A backend that stops reading, or ends, while a filter still writes leaves
// that filter blocked for good, the job never finalized and the queue "printing" until the
// scheduler restarts. So the door never stops reading:
// - The answer "wait" keeps the job at the door while the connector decides it; meanwhile the
//   input is read into a spool aside (an unnamed file in CUPS's TMPDIR, gone with the process),
//   while the file system keeps its reserve free; past it the filters are merely slowed. The
//   job's owner reads why it waits in its state message (lpstat -l): for its pages to be
//   counted, for print accounting's verdict, for the converter, as the gate's "wait" says.
// - A connector that cannot be reached (stopping, stopped, restarting) is waited for the same way:
//   asked again every second for as long as it takes. Only a connector that was removed (this
//   program's file gone with its package, the queue given back) lets the job go to its device.
// - "print" after a wait hands the spool aside, then the rest of the input, to the original
//   backend through a pipe of our own, and ends as that backend ends. "print" at once (the usual
//   case, a released job) becomes the original backend itself.
// - The scheduler's SIGTERM (the connector cancelled or held the job, or anyone else did) ends
//   the door only once the filters stopped writing: what they still write is read and dropped,
//   then the process ends by that signal, which CUPS takes for no failure, so a job of several
//   documents is never cancelled for it (any exit but 0 before the last document is).
// - "hold" (a request the gate cannot take for the job CUPS lists) reads the input to its end,
//   then answers CUPS with "hold": the job goes back to held and nothing reaches the device.
//
// How a job at the door outlives its scheduler letting go of it: a shutdown, and a reload
// (SIGHUP, cupsctl, a configuration change), which frees and loads every job again inside the
// same process once the printing jobs ended or ReloadTimeout (30 s) passed. CUPS 2.4 does both
// through the same walk (cupsdFreeAllJobs): it stops the printing jobs (SIGKILL) and keeps them
// pending with their files, but the walk loses its place as each stopped job leaves the
// printing list, so with several queues printing some jobs are passed over. Those it frees as
// completed while their processes still run: it closes the job's status pipe, sends SIGTERM,
// removes the document files, and then (a reload, milliseconds later) loads the job again from
// its saved state, still printing: with its first document gone it is aborted ("Aborting job
// because it has no files"); after a restart the same. No exit of the backend changes that.
// - So the door (as root, the installed case) holds the job's documents open from its start and
//   watches the spool folder for their removal (inotify).
// - A removal while the scheduler still reads the job's status pipe is not the scheduler
//   letting go: a cancel, or an administrator's hand. That document is never put back.
// - A removal once the scheduler closed the status pipe is its freeing of the job: the door
//   puts the document back at once, under its name, owner and mode (a temporary file, renamed
//   without overwriting), so that the reload, or the successor of a scheduler that ended, finds
//   the job whole and runs it again from the start, as it does the jobs it stopped itself.
//   In a reload this races the scheduler, which goes on to load the printers and then the jobs
//   (on the test scheduler 5 to 90 ms after the removal): the door is already waiting on the
//   watch when the status pipe closes, just before the removal, and copies in the kernel
//   (copy_file_range). A put-back that comes too late leaves the job as CUPS alone would.
// - A cancel or a hold comes while the scheduler still reads the status pipe: the door ends
//   as for any stop. A purge kills it outright.
// - The service manager stopping the scheduler's unit signals the door together with the
//   scheduler, before the scheduler let go of anything: a stop from any process but the
//   scheduler waits (30 s at most) for the scheduler to let go of the job or to end.
// - Whatever cannot be put back (documents the door could not hold, a document overwritten by
//   a secure removal, a name taken meanwhile, a scheduler that did neither in time) is an
//   "ERROR:" line in CUPS's log: through the status pipe while it is open, else appended to the
//   scheduler's error log itself.
// - A scheduler that lets go of the status pipe without a stop (killed outright; its successor
//   runs the job with a door of its own) ends the waiting door as a stop does, so the job never
//   passes two doors.
//
// The parts: DoorSignals (the stop), DoorInput (the input and the spool aside), StatusLine (what
// the scheduler reads), JobDocuments (the documents held and put back), DoorStop (the end of a
// stopped door), GateClient (the gate's word), DeviceBackend (the original backend).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Grisholt/backend/DeviceBackend.h"
#include "Grisholt/backend/DoorInput.h"
#include "Grisholt/backend/DoorSignals.h"
#include "Grisholt/backend/DoorStop.h"
#include "Grisholt/backend/GateClient.h"
#include "platform/spooler/PrintGateUri.h"

namespace {

// CUPS's backend exit codes.
constexpr int kBackendFailed = 1;
constexpr int kBackendHold = 3;

}  // namespace

int main(int argc, char* argv[]) {
  // Asked for the devices it finds (lpinfo): none; the connector sets the URIs itself.
  if (argc == 1) return 0;
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: velmora job-id user title copies options [file]\n");
    return kBackendFailed;
  }
  const char* device = std::getenv("DEVICE_URI");
  std::string original, gate;
  if (!device || !SplitPrintGateDeviceUri(device, original, gate)) {
    std::fprintf(stderr, "ERROR: The device URI is not one of the print gate\n");
    return kBackendFailed;
  }
  CatchTerminate();
  StartDoor(argv[1]);
  const char* printer = std::getenv("PRINTER");
  const char* printerClass = std::getenv("CLASS");
  std::string request = std::string("job-id=") + argv[1] + "\njob-uuid=" + OptionValue(argv[5], "job-uuid") +
                        "\nprinter=" + (printer ? printer : "") + "\nreasons=1\n";
  if (printerClass && *printerClass) request += std::string("class=") + printerClass + "\n";
  SpoolAside aside;
  if (argc == 7) aside.NoInput();
  bool reading = false;
  const bool readable = !std::strchr(argv[1], '\n') && !(printer && std::strchr(printer, '\n')) &&
                        !(printerClass && std::strchr(printerClass, '\n'));
  const GateWord word = readable ? AskGate(gate, request, aside, reading) : GateWord::kHold;
  if (word == GateWord::kHold) {
    std::fprintf(stderr, "INFO: %.*s\n", static_cast<int>(kPrintGateHeldMessage.size()), kPrintGateHeldMessage.data());
    // A file argument (a single document CUPS hands as a file) leaves no pipe to empty.
    if (argc == 6) DrainInput(false);
    return kBackendHold;
  }
  if (word == GateWord::kRemoved)
    std::fprintf(stderr, "INFO: Print accounting was removed: the job goes to its device\n");
  // The job still goes to its device as CUPS sends it; one that gets nothing printed nothing,
  // and the gate gives its charge back.
  if (word == GateWord::kPrint && InputEndsEmpty(aside, argc == 7 ? argv[6] : nullptr)) TellGateNothing(gate, request);
  if (gTerminated) EndStopped();

  const std::string scheme = DeviceUriScheme(original);
  const std::string path = BackendFolder() + "/" + scheme;
  struct stat backend {};
  if (scheme.empty() || scheme == kPrintGateScheme || stat(path.c_str(), &backend) != 0 || !S_ISREG(backend.st_mode)) {
    std::fprintf(stderr, "ERROR: No backend for the device URI scheme \"%s\"\n", scheme.c_str());
    if (argc == 6) DrainInput(false);
    return kBackendFailed;
  }
  setenv("DEVICE_URI", original.c_str(), 1);
  const std::string shown = DeviceUriWithoutPassword(original);
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(shown.c_str());
  args.push_back(nullptr);
  // Nothing read aside: the device's backend takes the input as CUPS gave it.
  if (!reading || argc == 7) {
    if (!RunAsCupsUser(backend)) {
      std::fprintf(stderr, "ERROR: Cannot run the \"%s\" backend as its user\n", scheme.c_str());
      return kBackendFailed;
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execv(path.c_str(), args.data());
    std::fprintf(stderr, "ERROR: Cannot run the \"%s\" backend: %s\n", scheme.c_str(), std::strerror(errno));
    return kBackendFailed;
  }
  Relay(aside, path, backend, args);
}
