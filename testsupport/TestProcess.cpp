// Linked into every test program: the test process ignores SIGPIPE, as the programs do, so that
// a peer that hangs up fails the write (EPIPE) that a test then checks, instead of ending the
// whole test program. Its script runs go to the build tree's script worker, which lies beside
// the server program rather than beside the test programs.
#include <csignal>
#include <cstdlib>

namespace {

const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

const bool kScriptWorkerSet = [] {
  setenv("VELMORA_SCRIPT_WORKER", VELMORA_BINARY_DIR "/Kestrum/KestrumScript", 0);
  return true;
}();

}  // namespace
