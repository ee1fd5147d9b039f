#include "common/ProgramResource.h"

#include <cstddef>

// Generated at build time from common/translations/translations.ini.
extern const unsigned char kTranslationsIniData[];
extern const size_t kTranslationsIniSize;

namespace {

struct ResourceEntry {
  std::u16string_view type;
  int32_t id;
  const unsigned char* data;
  // A pointer keeps this table constant-initialised, so that static objects constructed
  // before main (the server's settings record) can already find their resources.
  const size_t* size;
};

const ResourceEntry kResources[] = {
    {u"File", kTranslationResourceId, kTranslationsIniData, &kTranslationsIniSize},
};

}  // namespace

std::optional<std::string_view> FindProgramResource(std::u16string_view type, int32_t id) {
  for (const ResourceEntry& entry : kResources)
    if (entry.type == type && entry.id == id)
      return std::string_view(reinterpret_cast<const char*>(entry.data), *entry.size);
  return std::nullopt;
}
