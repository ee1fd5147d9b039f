// The runtime folder: where the machine-wide named objects (mutexes, events, pipes) of the
// system live while it runs.
#pragma once

#include <string>
#include <string_view>

// Where the runtime folder is: $VELMORA_RUN_DIR when set, else /run/velmora, without a trailing
// "/". Nothing is created or checked: clients of another user's objects (the pipe) use this.
std::string RuntimeFolderPath();

// The runtime folder: $VELMORA_RUN_DIR when set, else /run/velmora. Created with mode 0700 when
// missing (its parent must exist). Answers the empty text when the folder cannot be created or
// is not safe to use (not a directory, not owned by this user, or writable by group or others),
// so that named objects fall back to their in-process form instead of trusting a foreign folder.
std::string GetRuntimeFolder();

// File name (no folder) for the named object `name` with the given extension: a leading
// "Global\" or "Local\" is dropped (there is one namespace here), every character other than
// ASCII letters, digits, "-" and "_" is written as "%XX" of its UTF-8 bytes, so a name can
// never reach outside the folder. Overlong names are shortened and made unique by a digest.
std::string RuntimeObjectFileName(std::u16string_view name, std::string_view extension);

// Full path of the named object's file in the runtime folder; empty when there is no usable
// runtime folder.
std::string RuntimeObjectPath(std::u16string_view name, std::string_view extension);
