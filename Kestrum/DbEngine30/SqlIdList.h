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

// The rows of the IDs that records names, in one statement: select is the query before its
// WHERE, ID its first column. ID 0 names no row and fills nothing; a record whose pointer is
// null is not wanted; read(row, record) fills each record from the row of its ID.
template <class Record, size_t N, class Read>
void QueryRecordsById(DirSql& sql, const std::u16string& select, const uint32_t (&ids)[N], Record* (&records)[N],
                      Read read) {
  std::vector<uint32_t> named;
  for (size_t i = 0; i < N; ++i)
    if (records[i]) named.push_back(ids[i]);
  const std::vector<uint32_t> wanted = DistinctNonZero(named);
  if (wanted.empty()) return;
  SqlArgs args;
  const std::u16string query = select + u" WHERE ID IN " + IdList(wanted, args);
  sql.Query(query, args, [&](DirRow& row) {
    const uint32_t id = static_cast<uint32_t>(row.Int(0));
    for (size_t i = 0; i < N; ++i)
      if (records[i] && ids[i] == id) read(row, *records[i]);
    return true;
  });
}
