#include "Pellamy/AutostartEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/CharsetConvert.h"
#include "platform/process/ProgramFolder.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

// The value of Hidden in the [Desktop Entry] group; nullopt-like false when the file is absent.
bool ReadEntry(const std::string& path, bool& hidden) {
  std::ifstream in(path);
  if (!in) return false;
  hidden = false;
  bool inEntry = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (inEntry && line.rfind("Hidden=", 0) == 0) hidden = line.substr(7) == "true";
  }
  return true;
}

// Written beside and renamed over, so that a failed write leaves the old entry whole.
std::u16string WriteEntry(const std::string& folder, const std::string& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Utf8ToWide("Could not create " + folder + ": " + error.message());
  const std::string temporary = path + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return Utf8ToWide("Could not write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    std::remove(temporary.c_str());
    return Utf8ToWide("Could not write " + path + ": " + std::strerror(code));
  }
  return {};
}

// The program as an Exec argument: quoted, with the characters the entry format reserves escaped.
std::string ExecArgument(const std::string& program) {
  if (program.find_first_of(" \t\n\"'\\`$<>|&;*?#()~=") == std::string::npos) return program;
  std::string quoted = "\"";
  for (char c : program) {
    // The quoting escape is a backslash, itself escaped in the string value: "\\" before the
    // character, and a backslash is written as four.
    if (c == '\\')
      quoted += "\\\\\\\\";
    else if (c == '"' || c == '`' || c == '$')
      quoted += std::string("\\\\") + c;
    else
      quoted += c;
  }
  return quoted + "\"";
}

std::string EntryText(const AutostartPlaces& places, bool hidden) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Velmora Assist\n"
       << "Exec=" << ExecArgument(places.program) << "\n"
       << "Terminal=false\n"
       << "NoDisplay=true\n"
       << "X-GNOME-Autostart-enabled=" << (hidden ? "false" : "true") << "\n"
       << "Hidden=" << (hidden ? "true" : "false") << "\n";
  return text.str();
}

bool SystemEntryRuns(const AutostartPlaces& places) {
  for (const std::string& folder : places.systemFolders) {
    bool hidden = false;
    if (ReadEntry(folder + "/" + places.entryName, hidden)) return !hidden;
  }
  return false;
}

}  // namespace

AutostartPlaces AutostartPlaces::Default() {
  AutostartPlaces places;
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) config = Env("HOME") + "/.config";
  places.userFolder = config + "/autostart";
  std::string dirs = Env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty()) places.systemFolders.push_back(dir + "/autostart");
  places.program = ProgramFilePath("Pellamy");
  return places;
}

bool AutostartEnabled(const AutostartPlaces& places) {
  bool hidden = false;
  if (ReadEntry(places.userFolder + "/" + places.entryName, hidden)) return !hidden;
  return SystemEntryRuns(places);
}

std::u16string SetAutostart(const AutostartPlaces& places, bool run) {
  if (places.userFolder.empty() || places.userFolder[0] != '/')
    return u"The autostart folder is not known (HOME is not set)";
  const std::string path = places.userFolder + "/" + places.entryName;
  std::u16string failure;
  if (run)
    failure = WriteEntry(places.userFolder, path, EntryText(places, false));
  else if (SystemEntryRuns(places))
    // The system-wide entry would start it: the user's own entry hides it.
    failure = WriteEntry(places.userFolder, path, EntryText(places, true));
  else if (unlink(path.c_str()) != 0 && errno != ENOENT)
    failure = Utf8ToWide("Could not remove " + path + ": " + std::strerror(errno));
  if (!failure.empty()) return failure;
  if (AutostartEnabled(places) != run)
    return Utf8ToWide(std::string("The desktop would still ") + (run ? "not " : "") + "start the tray at logon: " + path);
  return {};
}
