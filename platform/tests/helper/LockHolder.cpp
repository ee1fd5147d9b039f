// Test helper: a second process on a named mutex.
//   velmora_lock_holder hold NAME   takes the lock, prints "locked", holds it until its
//                                   standard input ends, releases it, prints "released"
//   velmora_lock_holder try NAME    prints "free" (and releases) or "busy"
// NAME is UTF-8. The runtime folder comes from VELMORA_RUN_DIR, as in the tests.
#include "platform/mutex/NamedMutex.h"
#include "platform/text/Utf16Text.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::u16string name;
  if (argc != 3 || !PlatformUtf8ToUtf16(argv[2], name)) {
    std::fprintf(stderr, "usage: velmora_lock_holder hold|try NAME\n");
    return 2;
  }
  NamedMutex mutex(name);
  if (std::strcmp(argv[1], "hold") == 0) {
    mutex.Lock();
    std::printf("locked\n");
    std::fflush(stdout);
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    mutex.Unlock();
    std::printf("released\n");
    return 0;
  }
  if (std::strcmp(argv[1], "try") == 0) {
    bool got = mutex.TryLock();
    if (got) mutex.Unlock();
    std::printf(got ? "free\n" : "busy\n");
    return 0;
  }
  return 2;
}
