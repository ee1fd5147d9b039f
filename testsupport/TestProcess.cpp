// Linked into every test program: the test process ignores SIGPIPE, as the programs do, so that
// a peer that hangs up fails the write (EPIPE) that a test then checks, instead of ending the
// whole test program.
#include <csignal>

namespace {

const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace
