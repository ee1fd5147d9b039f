#include "Grisholt/ConnectorUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/ProgramIdentity.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "platform/runtime/RuntimeFolder.h"
#include "xml/XmlFind.h"

void UseConnectorIdentity() { SetProgramIdentity(kConnectorIdentity); }

int ConnectorGetDword(std::u16string_view name, uint32_t& out, uint32_t def) {
  if (RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, name, out, def)) return 1;
  return RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, name, out, def);
}

int ConnectorGetString(std::u16string_view name, std::u16string& out, std::u16string_view def) {
  if (RegGetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, out, def)) return 1;
  return RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, out, def);
}

int ConnectorGetStringA(std::string_view name, std::string& out, std::string_view def) {
  static const std::string connectorKey = WideToAnsiString(std::u16string(kConnectorKey));
  static const std::string productKey = WideToAnsiString(std::u16string(kProductKey));
  if (RegGetStringA(HKEY_LOCAL_MACHINE, connectorKey, name, out, def)) return 1;
  return RegGetStringA(HKEY_LOCAL_MACHINE, productKey, name, out, def);
}

int ConnectorSetDword(std::u16string_view name, uint32_t value) {
  if (RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, name, value)) return 1;
  return RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, name, value);
}

int ConnectorSetString(std::u16string_view name, std::u16string_view value) {
  if (RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value)) return 1;
  return RegSetString(HKEY_LOCAL_MACHINE, kProductKey, name, value);
}

std::string ConnectorHostPassword() {
  ConnectorRegistryValues values;
  return values.Read() ? values.HostPassword() : std::string();
}

bool ConnectorRegistryValues::Read() {
  const std::u16string_view keys[2] = {kConnectorKey, kProductKey};
  for (int i = 0; i < 2; ++i) {
    values_[i].clear();
    private_[i] = false;
    // No such key: nothing is set there. The product key may be another program's, private to
    // it: what the connector may not read is not its setting either. Any other failure (no
    // descriptor to spare) fails the read, rather than reading defaults.
    auto absent = [&] { return errno == ENOENT || (i == 1 && (errno == EACCES || errno == EPERM)); };
    errno = 0;
    RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, keys[i]);
    if (!key.IsOpen()) {
      if (absent()) continue;
      return false;
    }
    errno = 0;
    if (!key.QueryValues(values_[i])) {
      values_[i].clear();
      if (absent()) continue;
      return false;
    }
    private_[i] = key.ValuesArePrivate();
  }
  return true;
}

const RegValue* ConnectorRegistryValues::Find(std::u16string_view name, int* key) const {
  for (int i = 0; i < 2; ++i)
    for (const RegValue& value : values_[i])
      if (RegNamesEqual(value.name, name)) {
        if (key) *key = i;
        return &value;
      }
  return nullptr;
}

std::u16string ConnectorRegistryValues::String(std::u16string_view name, std::u16string_view def) const {
  const RegValue* value = Find(name);
  return value ? RegValueText(*value) : std::u16string(def);
}

std::string ConnectorRegistryValues::StringA(std::u16string_view name, std::string_view def) const {
  const RegValue* value = Find(name);
  return value ? RegValueTextA(*value) : std::string(def);
}

uint32_t ConnectorRegistryValues::Dword(std::u16string_view name, uint32_t def) const {
  // A value too long for a number in the connector key leaves it to the product key.
  for (int i = 0; i < 2; ++i)
    for (const RegValue& value : values_[i]) {
      uint32_t number = 0;
      if (RegNamesEqual(value.name, name) && RegValueDword(value, number)) return number;
    }
  return def;
}

std::string ConnectorRegistryValues::HostPassword() const {
  int key = 0;
  const RegValue* value = Find(u"ConnectorHostPass", &key);
  if (!value) return {};
  if (!private_[key]) {
    CLogWriter().WriteEventLine(u"ConnectorHostPass ignored: its registry file is readable by others (needs 0600)");
    return {};
  }
  return RegValueTextA(*value);
}

std::u16string Utf8ToWideOrEmpty(const std::string& text) {
  try {
    return Utf8ToWide(text);
  } catch (const std::exception&) {
    return {};
  }
}

std::string WideToUtf8OrEmpty(const std::u16string& text) {
  try {
    return WideToUtf8(text);
  } catch (const std::exception&) {
    return {};
  }
}

bool EndsWith(std::u16string_view text, std::u16string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::u16string UInt64ToText(uint64_t value) { return Format(u"%llu", static_cast<unsigned long long>(value)); }

// The root when it has the name, else the first element of the name below it.
static bool FindFirst(CXmlDocument& doc, std::u16string_view name) {
  doc.ResetPosition();
  if (!doc.FindNextElement()) return false;
  if (doc.GetName() == name) return true;
  return WalkElementsBelowRoot(doc, [name](CXmlDocument& d) { return d.GetName() == name; });
}

int XmlGetElementText(CXmlDocument doc, std::u16string_view name, std::u16string& out) {
  if (!FindFirst(doc, name)) return 0;
  out = doc.GetText();
  return 1;
}

int XmlGetElementText(const std::u16string& xml, std::u16string_view name, std::u16string& out) {
  CXmlDocument doc;
  doc.ParseText(xml);
  return XmlGetElementText(std::move(doc), name, out);
}

int XmlGetAttribute(CXmlDocument doc, std::u16string_view name, std::u16string_view attribute, std::u16string& out) {
  if (!FindFirst(doc, name)) return 0;
  out = doc.GetAttribute(attribute);
  return out.empty() ? 0 : 1;
}

int XmlGetAttribute(const std::u16string& xml, std::u16string_view name, std::u16string_view attribute,
                    std::u16string& out) {
  CXmlDocument doc;
  doc.ParseText(xml);
  return XmlGetAttribute(std::move(doc), name, attribute, out);
}

int IsErrorReply(const std::u16string& reply) {
  CXmlDocument doc;
  if (!doc.ParseText(reply) || !doc.IsDocumentValid()) return 1;
  doc.ResetPosition();
  if (!doc.FindNextElement()) return 1;
  return doc.GetName() == u"velmo30" && !doc.GetAttribute(u"error").empty() ? 1 : 0;
}

// Milliseconds since 1970 of a calendar time read as UTC.
static int64_t UtcMilliseconds(const SYSTEMTIME& t) { return UnixSecondsOf(t) * 1000 + t.wMilliseconds; }

int64_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return (UtcMilliseconds(a) - UtcMilliseconds(b)) / 1000;  // division truncates toward zero
}

int TimeStampText(time_t value, std::u16string& out) {
  struct tm parts {};
  localtime_r(&value, &parts);
  out = Format(u"%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
               parts.tm_hour, parts.tm_min, parts.tm_sec, 0);
  return 1;
}

std::u16string LocalComputerName() { return GetLocalComputerName(); }

std::u16string QualifiedComputerName() {
  std::u16string name = LocalComputerName();
  ReplaceAll(name, u"\\\\", u"");
  return u"\\\\" + name;
}

std::u16string GetTempDirectory() {
  // Spool copies are users' documents: never in the shared /tmp, where every service running
  // a document interpreter could reach them. The unit's own cache folder when systemd gives
  // one (its first entry), else the runtime folder, which belongs to this user alone.
  std::string base;
  if (const char* cache = getenv("CACHE_DIRECTORY"); cache && *cache) {
    base = cache;
    base = base.substr(0, base.find(':'));
  } else {
    base = GetRuntimeFolder();
  }
  if (base.empty()) return {};
  std::string folder = base + "/spool-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return {};
  return Utf8ToWideOrEmpty(folder);
}

std::u16string MakeTempFile(std::u16string_view prefix, int& fd) {
  fd = -1;
  std::u16string folder = GetTempDirectory();
  if (folder.empty()) return {};
  std::string path = WideToUtf8OrEmpty(folder) + "/" + WideToUtf8OrEmpty(std::u16string(prefix.substr(0, 3))) + "XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {};
  return Utf8ToWideOrEmpty(path);
}

void RemoveFile(const std::u16string& path) {
  if (!path.empty()) unlink(WideToUtf8OrEmpty(path).c_str());
}

bool IsEmfDatatype(std::u16string_view datatype) {
  return datatype.find(u"EMF") != std::u16string_view::npos || datatype.find(u"emf") != std::u16string_view::npos;
}

void DeleteOldTempFiles(std::u16string_view folder, std::u16string_view prefix, int64_t ageLimit) {
  DeleteOldTempFiles(folder, prefix, ageLimit, time(nullptr));
}

void DeleteOldTempFiles(std::u16string_view folder, std::u16string_view prefix, int64_t ageLimit, time_t now) {
  std::string dirPath = WideToUtf8OrEmpty(std::u16string(folder));
  std::string start = WideToUtf8OrEmpty(std::u16string(prefix));
  DIR* dir = opendir(dirPath.c_str());
  if (!dir) return;
  std::vector<std::string> doomed;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.substr(0, start.size()) != start) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<int64_t>(now) - static_cast<int64_t>(st.st_mtime) > ageLimit) doomed.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : doomed) unlink((dirPath + "/" + name).c_str());
}

uint64_t GetFileSizeByName(std::u16string_view path) {
  struct stat st;
  if (stat(WideToUtf8OrEmpty(std::u16string(path)).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}
