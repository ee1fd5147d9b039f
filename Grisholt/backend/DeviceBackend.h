// The device's side of the door: the original URI's own backend, run as CUPS would run it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Grisholt/backend/DoorInput.h"

// The folder of CUPS's backends: CUPS_SERVERBIN/backend, else this program's own folder.
std::string BackendFolder();
// CUPS runs a backend as root only when the file is root's and private to it; any other as
// its own user, "lp". The original backend gets the same: false when that failed.
bool RunAsCupsUser(const struct stat& backend);
// Hands the job to the original backend: what was read aside, then the rest of the input
// through a pipe; ends as that backend ends. Input it does not take is read and dropped.
[[noreturn]] void Relay(SpoolAside& aside, const std::string& path, const struct stat& backend,
                        std::vector<char*>& args);
