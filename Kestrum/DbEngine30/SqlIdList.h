// Rows looked up by a list of IDs in one statement.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrum/DbEngine30/DirectorySql.h"

// The IDs of a list each once, in the order they first come, without 0 (it names no row).
inline std::vector<uint32_t> DistinctNonZero(const std::vector<uint32_t>& list) {
  std::vector<uint32_t> ids;
  for (uint32_t id : list)
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

// "(?,?,...)" for the IDs, their values appended to args after the ones given.
inline std::u16string IdList(const std::vector<uint32_t>& ids, SqlArgs& args) {
  std::u16string list = u"(";
  for (size_t i = 0; i < ids.size(); ++i) {
    list += i == 0 ? u"?" : u",?";
    args.push_back(ArgInt(ids[i]));
  }
  return list + u")";
}
