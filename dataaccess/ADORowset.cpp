#include "dataaccess/ADORowset.h"

#include <algorithm>
#include <set>

namespace {

const std::u16string_view kSource = u"ADODB.Recordset";

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Position of a keyword as a whole word outside quotes, from `from`; npos when absent.
size_t FindKeyword(std::u16string_view s, std::u16string_view word, size_t from = 0) {
  char16_t quote = 0;
  for (size_t i = from; i < s.size(); ++i) {
    char16_t c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == u'\'' || c == u'"' || c == u'`') {
      quote = c;
      continue;
    }
    if (i + word.size() > s.size()) break;
    if ((i == 0 || !IsWordChar(s[i - 1])) && (i + word.size() == s.size() || !IsWordChar(s[i + word.size()])) &&
        SameName(s.substr(i, word.size()), word))
      return i;
  }
  return std::u16string_view::npos;
}

// The one table of a simple "SELECT ... FROM table [alias] [WHERE|ORDER|GROUP ...]" as the
// query writes it; empty when the query reads more than one table or is not of that form.
std::u16string SingleTableOf(std::u16string_view query) {
  size_t from = FindKeyword(query, u"from");
  if (FindKeyword(query, u"select") != 0 || from == std::u16string_view::npos) return {};
  size_t i = from + 4;
  while (i < query.size() && (query[i] == u' ' || query[i] == u'\t' || query[i] == u'\r' || query[i] == u'\n')) ++i;
  size_t start = i;
  while (i < query.size() && query[i] != u' ' && query[i] != u'\t' && query[i] != u'\r' && query[i] != u'\n' &&
         query[i] != u',' && query[i] != u';' && query[i] != u'(')
    ++i;
  std::u16string table(query.substr(start, i - start));
  if (table.empty()) return {};
  size_t end = query.size();
  for (auto word : {u"where", u"order", u"group", u"having", u"limit"}) {
    size_t at = FindKeyword(query, word, i);
    if (at != std::u16string_view::npos) end = std::min(end, at);
  }
  std::u16string_view rest = query.substr(i, end - i);
  if (rest.find(u',') != std::u16string_view::npos || FindKeyword(rest, u"join") != std::u16string_view::npos ||
      rest.find(u'(') != std::u16string_view::npos)
    return {};
  return table;
}

std::u16string KeyText(const CADORow& row, const std::vector<size_t>& keys) {
  std::u16string out;
  for (size_t k : keys) {
    CADOVariant text;
    if (k >= row.size() || row[k].IsEmptyOrNull() || row[k].ChangeType(CADOVariant::Text, text) != 0)
      out += u'\x1e';
    else
      out += text.GetText();
    out += u'\x1f';
  }
  return out;
}

}  // namespace

CADOComError CADORowset::Error(uint32_t code, std::u16string description) const {
  if (m_connection) return m_connection->MakeError(code, std::move(description), kSource);
  return CADOComError(code, std::move(description), std::u16string(kSource));
}

void CADORowset::Init(std::shared_ptr<CADOConnection> connection, CADOResult result, std::u16string query) {
  m_connection = std::move(connection);
  m_shared = std::make_shared<Shared>();
  m_shared->columns = std::move(result.columns);
  m_shared->rows.reserve(result.rows.size());
  for (auto& r : result.rows) m_shared->rows.push_back(std::make_shared<RowData>(RowData{std::move(r)}));
  m_shared->query = std::move(query);
  m_open = result.hasRows;
  RebuildView();
  m_pos = 0;
}

std::shared_ptr<CADORowset> CADORowset::FromResult(std::shared_ptr<CADOConnection> connection, CADOResult result,
                                                   std::u16string query) {
  std::shared_ptr<CADORowset> rs(new CADORowset());
  rs->Init(std::move(connection), std::move(result), std::move(query));
  return rs;
}

std::shared_ptr<CADORowset> CADORowset::OpenQuery(std::shared_ptr<CADOConnection> connection, std::u16string query) {
  if (!connection) throw CADOComError(ADOErrConnectionUnusable, u"The recordset has no connection.", std::u16string(kSource));
  CADOResult result = connection->Run(query, nullptr, true, kSource);
  return FromResult(std::move(connection), std::move(result), std::move(query));
}

std::shared_ptr<CADORowset> CADORowset::OpenTable(std::shared_ptr<CADOConnection> connection, std::u16string table) {
  if (!connection) throw CADOComError(ADOErrConnectionUnusable, u"The recordset has no connection.", std::u16string(kSource));
  // The columns first; the rows only when something reads them, so that adding a row to a
  // large table does not read the whole table.
  CADOResult shape = connection->Run(u"SELECT * FROM " + table + u" WHERE 1=0", nullptr, true, kSource);
  std::shared_ptr<CADORowset> rs = FromResult(connection, std::move(shape), u"SELECT * FROM " + table);
  rs->m_shared->table = table;
  if (!rs->m_open) return rs;
  bool lazy = false;
  try {
    lazy = rs->UpdateTarget().primaryKey;
  } catch (const CADOComError&) {
    lazy = false;  // not updatable: it is read like any query
  }
  if (lazy) {
    rs->m_shared->fetched = false;
    rs->m_positioned = false;
  } else {
    rs->Fetch();
  }
  return rs;
}

void CADORowset::RequireOpen() const {
  if (!m_open) throw Error(ADOErrObjectClosed, u"Operation is not allowed when the object is closed.");
}

void CADORowset::Close() {
  if (!m_open) return;
  m_editMode = editNone;
  m_pending.clear();
  m_changed.clear();
  m_open = false;
  m_view.clear();
  m_shared.reset();
  m_target.reset();
  m_filter.reset();
  m_sort.clear();
  m_filterText.clear();
  m_sortText.clear();
  m_chunkRow = nullptr;
  m_pos = -1;
}

void CADORowset::NeedRows() {
  RequireOpen();
  if (!m_shared->fetched) Fetch();
}

void CADORowset::Fetch() {
  CADOResult result = m_connection->Run(m_shared->query, nullptr, true, kSource);
  std::vector<RowPtr> rows;
  rows.reserve(result.rows.size() + m_shared->rows.size());
  // Rows added before the table was read are in the result too: the ones held here win.
  std::set<std::u16string> added;
  if (!m_shared->rows.empty() && m_target && m_target->primaryKey)
    for (const auto& r : m_shared->rows) added.insert(KeyText(r->values, m_target->keys));
  for (auto& r : result.rows) {
    if (!added.empty() && added.count(KeyText(r, m_target->keys))) continue;
    rows.push_back(std::make_shared<RowData>(RowData{std::move(r)}));
  }
  RowData* current = m_positioned && m_pos >= 0 && m_pos < static_cast<int64_t>(m_view.size()) ? m_view[m_pos].get() : nullptr;
  for (auto& r : m_shared->rows) rows.push_back(r);
  m_shared->rows = std::move(rows);
  m_shared->fetched = true;
  RebuildView();
  m_pos = 0;
  if (current) {
    for (size_t i = 0; i < m_view.size(); ++i)
      if (m_view[i].get() == current) m_pos = static_cast<int64_t>(i);
  }
  m_positioned = true;
}

void CADORowset::RebuildView() {
  m_view.clear();
  if (!m_shared) return;
  for (const auto& r : m_shared->rows)
    if (!m_filter || m_filter->Matches(r->values)) m_view.push_back(r);
  if (!m_sort.empty()) {
    std::stable_sort(m_view.begin(), m_view.end(), [this](const RowPtr& a, const RowPtr& b) {
      for (const auto& key : m_sort) {
        int c = ADOCompareValues(a->values[key.column], b->values[key.column]);
        if (c != 0) return key.descending ? c > 0 : c < 0;
      }
      return false;
    });
  }
}

CADORowset::RowData* CADORowset::Current() {
  if (m_afterDelete || m_pos < 0 || m_pos >= static_cast<int64_t>(m_view.size())) return nullptr;
  return m_view[static_cast<size_t>(m_pos)].get();
}

void CADORowset::RequireCurrent() {
  if (!m_positioned) NeedRows();
  if (!Current())
    throw Error(ADOErrNoCurrentRecord,
                u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
}

void CADORowset::FlushPending() {
  if (m_editMode != editNone) Update();
}

bool CADORowset::IsBof() {
  NeedRows();
  return m_view.empty() || m_pos < 0;
}

bool CADORowset::IsEof() {
  NeedRows();
  return m_view.empty() || m_pos >= static_cast<int64_t>(m_view.size());
}

void CADORowset::MoveFirst() {
  RequireOpen();
  FlushPending();
  NeedRows();
  m_afterDelete = false;
  m_pos = 0;
}

void CADORowset::MoveLast() {
  RequireOpen();
  FlushPending();
  NeedRows();
  m_afterDelete = false;
  m_pos = m_view.empty() ? 0 : static_cast<int64_t>(m_view.size()) - 1;
}

void CADORowset::MoveNext() {
  RequireOpen();
  FlushPending();
  NeedRows();
  if (m_afterDelete) {
    m_afterDelete = false;  // the deleted row's place is already the next one
    return;
  }
  if (m_pos >= static_cast<int64_t>(m_view.size()))
    throw Error(ADOErrNoCurrentRecord,
                u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
  ++m_pos;
}

void CADORowset::MovePrevious() {
  RequireOpen();
  FlushPending();
  NeedRows();
  m_afterDelete = false;
  if (m_pos < 0)
    throw Error(ADOErrNoCurrentRecord,
                u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
  --m_pos;
}

size_t CADORowset::RecordCount() {
  NeedRows();
  return m_view.size();
}

void CADORowset::SetPageSize(int32_t size) {
  RequireOpen();
  if (size < 1)
    throw Error(ADOErrInvalidArgument,
                u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.");
  m_pageSize = size;
}

int32_t CADORowset::PageCount() {
  NeedRows();
  return static_cast<int32_t>((m_view.size() + static_cast<size_t>(m_pageSize) - 1) / static_cast<size_t>(m_pageSize));
}

int32_t CADORowset::AbsolutePage() {
  NeedRows();
  if (m_view.empty()) return -1;
  if (m_pos < 0) return -2;
  if (m_pos >= static_cast<int64_t>(m_view.size())) return -3;
  return static_cast<int32_t>(m_pos / m_pageSize) + 1;
}

void CADORowset::SetAbsolutePage(int32_t page) {
  RequireOpen();
  FlushPending();
  NeedRows();
  if (page < 1 || page > PageCount())
    throw Error(ADOErrInvalidArgument,
                u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.");
  m_afterDelete = false;
  m_pos = static_cast<int64_t>(page - 1) * m_pageSize;
}

size_t CADORowset::FieldIndex(std::u16string_view name) const {
  RequireOpen();
  size_t i = ADOFindColumn(m_shared->columns, name);
  if (i == static_cast<size_t>(-1))
    throw Error(ADOErrItemNotFound,
                u"Item cannot be found in the collection corresponding to the requested name or ordinal: " +
                    std::u16string(name));
  return i;
}

void CADORowset::CheckIndex(size_t index) const {
  RequireOpen();
  if (index >= m_shared->columns.size())
    throw Error(ADOErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

const CADOVariant& CADORowset::Value(size_t index) {
  CheckIndex(index);
  if (m_editMode != editNone) return m_pending[index];
  RequireCurrent();
  return Current()->values[index];
}

int64_t CADORowset::ActualSize(size_t index) {
  const CADOVariant& v = Value(index);
  switch (v.GetType()) {
    case CADOVariant::Empty:
    case CADOVariant::Null: return 0;
    case CADOVariant::Text: return static_cast<int64_t>(v.GetText().size() * sizeof(char16_t));
    case CADOVariant::Bytes: return static_cast<int64_t>(v.GetBytes().size());
    default: return Column(index).definedSize;
  }
}

void CADORowset::AddNew() {
  RequireOpen();
  FlushPending();
  m_pending.assign(m_shared->columns.size(), CADOVariant::MakeNull());
  m_changed.assign(m_shared->columns.size(), false);
  m_editMode = editAdd;
  m_appendStarted = false;
}

void CADORowset::SetValue(size_t index, const CADOVariant& value) {
  CheckIndex(index);
  if (m_editMode == editNone) {
    RequireCurrent();
    m_pending = Current()->values;
    m_changed.assign(m_shared->columns.size(), false);
    m_editMode = editInProgress;
  }
  CADOVariant stored = CADOVariant::MakeNull();
  if (!value.IsEmptyOrNull()) {
    const CADOColumnInfo& col = Column(index);
    if (uint32_t code = value.ChangeType(col.valueType, stored))
      throw Error(code, u"The value given to the field " + col.name + u" does not convert to the field's type.");
  }
  m_pending[index] = std::move(stored);
  m_changed[index] = true;
  if (m_appendField != index) m_appendStarted = false;
}

ADOResyncForm ADOResyncFormOf(std::u16string_view dbms, std::u16string_view version) {
  if (dbms == u"PostgreSQL" || dbms == u"SQLite") return ADOResyncForm::Returning;
  if (dbms == u"Microsoft SQL Server") return ADOResyncForm::OutputInserted;
  if (dbms == u"MariaDB") {
    // RETURNING came with 10.5.
    int major = 0, minor = 0;
    size_t i = 0;
    for (; i < version.size() && version[i] >= u'0' && version[i] <= u'9'; ++i) major = major * 10 + (version[i] - u'0');
    if (i < version.size() && version[i] == u'.')
      for (++i; i < version.size() && version[i] >= u'0' && version[i] <= u'9'; ++i) minor = minor * 10 + (version[i] - u'0');
    return major > 10 || (major == 10 && minor >= 5) ? ADOResyncForm::Returning : ADOResyncForm::LastInsertId;
  }
  if (dbms == u"MySQL") return ADOResyncForm::LastInsertId;
  return ADOResyncForm::None;
}

std::u16string ADOInsertStatement(std::u16string_view dbms, ADOResyncForm form, const std::u16string& table,
                                  const std::vector<std::u16string>& columns,
                                  const std::vector<std::u16string>& returning) {
  std::u16string names, marks, back;
  for (const auto& c : columns) {
    names += (names.empty() ? u"" : u", ") + c;
    marks += marks.empty() ? u"?" : u", ?";
  }
  for (const auto& c : returning) {
    if (!back.empty()) back += u", ";
    back += form == ADOResyncForm::OutputInserted ? u"INSERTED." + c : c;
  }
  const bool mysql = dbms == u"MariaDB" || dbms == u"MySQL";
  std::u16string sql = u"INSERT INTO " + table;
  if (!columns.empty()) sql += u" (" + names + u")";
  if (form == ADOResyncForm::OutputInserted && !back.empty()) sql += u" OUTPUT " + back;
  if (columns.empty())
    sql += mysql ? u" () VALUES ()" : u" DEFAULT VALUES";
  else
    sql += u" VALUES (" + marks + u")";
  if (form == ADOResyncForm::Returning && !back.empty()) sql += u" RETURNING " + back;
  return sql;
}

ADOResyncForm CADORowset::Resync() const {
  return ADOResyncFormOf(m_connection->DbmsName(), m_connection->DbmsVersion());
}

bool CADORowset::KeysKnown(const Target& target, const CADORow& row) const {
  if (!target.primaryKey) return false;
  for (size_t k : target.keys)
    if (row[k].IsEmptyOrNull()) return false;
  return true;
}

std::u16string CADORowset::BaseTableName(const CADOColumnInfo& c) const {
  std::u16string name;
  if (!c.schema.empty()) name = m_connection->QuoteIdentifier(c.schema) + u".";
  return name + m_connection->QuoteIdentifier(c.baseTable);
}

const CADORowset::Target& CADORowset::UpdateTarget() {
  if (m_target) return *m_target;
  RequireOpen();
  const auto& cols = m_shared->columns;
  auto target = std::make_unique<Target>();
  target->sqlNames.assign(cols.size(), std::u16string());
  std::u16string catalog, schema, table;

  // The base table of the first column that has one; a whole-table open names its own.
  const CADOColumnInfo* first = nullptr;
  for (const auto& c : cols)
    if (!c.baseTable.empty()) {
      first = &c;
      break;
    }
  if (first) {
    catalog = first->catalog;
    schema = first->schema;
    table = first->baseTable;
    target->table = m_shared->table.empty() ? BaseTableName(*first) : m_shared->table;
    for (size_t i = 0; i < cols.size(); ++i) {
      const auto& c = cols[i];
      if (!SameName(c.baseTable, first->baseTable) || !SameName(c.schema, first->schema)) continue;
      target->columns.push_back(i);
      target->sqlNames[i] = m_connection->QuoteIdentifier(c.baseColumn.empty() ? c.name : c.baseColumn);
    }
  } else {
    table = m_shared->table.empty() ? SingleTableOf(m_shared->query) : m_shared->table;
    if (table.empty())
      throw Error(ADOErrUnspecified, u"Insufficient base table information for updating or refreshing.");
    target->table = table;
    for (size_t i = 0; i < cols.size(); ++i) {
      target->columns.push_back(i);
      target->sqlNames[i] = m_connection->QuoteIdentifier(cols[i].name);
    }
    // A name as written may be quoted or qualified: the catalog wants the bare table.
    size_t dot = table.rfind(u'.');
    if (dot != std::u16string::npos) table = table.substr(dot + 1);
    if (table.size() >= 2 && (table.front() == u'"' || table.front() == u'`' || table.front() == u'['))
      table = table.substr(1, table.size() - 2);
  }

  const std::vector<std::u16string>& pk = m_connection->PrimaryKey(catalog, schema, table);
  if (!pk.empty()) {
    for (const auto& keyColumn : pk) {
      size_t found = static_cast<size_t>(-1);
      for (size_t i : target->columns) {
        const auto& c = cols[i];
        if (SameName(c.baseColumn.empty() ? c.name : c.baseColumn, keyColumn)) {
          found = i;
          break;
        }
      }
      if (found == static_cast<size_t>(-1))
        throw Error(ADOErrUnspecified, u"Insufficient key column information for updating or refreshing.");
      target->keys.push_back(found);
    }
    target->primaryKey = true;
  } else {
    // No primary key: the row is found by every column that compares exactly.
    for (size_t i : target->columns) {
      const auto& c = cols[i];
      if (c.valueType == CADOVariant::Bytes || c.valueType == CADOVariant::R4 || c.valueType == CADOVariant::R8 ||
          (c.attributes & ADOFieldLong))
        continue;
      target->keys.push_back(i);
    }
    if (target->keys.empty())
      throw Error(ADOErrUnspecified, u"Insufficient key column information for updating or refreshing.");
  }
  m_target = std::move(target);
  return *m_target;
}

std::u16string CADORowset::KeyWhere(const Target& target, const CADORow& original,
                                    std::vector<CADOBinding>& params) const {
  std::u16string where;
  for (size_t k : target.keys) {
    if (!where.empty()) where += u" AND ";
    if (original[k].IsEmptyOrNull()) {
      where += target.sqlNames[k] + u" IS NULL";
      continue;
    }
    where += target.sqlNames[k] + u" = ?";
    CADOBinding b;
    b.value = original[k];
    b.column = &m_shared->columns[k];
    params.push_back(std::move(b));
  }
  return where;
}

void CADORowset::Update() {
  RequireOpen();
  if (m_editMode == editNone) return;
  const Target& target = UpdateTarget();
  const auto& cols = m_shared->columns;
  std::vector<size_t> changed;
  for (size_t i = 0; i < m_changed.size(); ++i)
    if (m_changed[i]) {
      if (target.sqlNames[i].empty())
        throw Error(ADOErrUnspecified, u"Insufficient base table information for updating or refreshing: the field " +
                                           cols[i].name + u" belongs to another table.");
      changed.push_back(i);
    }

  if (m_editMode == editAdd) {
    // Rows read later must be told apart from this one: by its key, known now or given back.
    const ADOResyncForm form = Resync();
    const bool givesRowBack = form == ADOResyncForm::Returning || form == ADOResyncForm::OutputInserted;
    const bool toldByLastId = form == ADOResyncForm::LastInsertId && target.primaryKey && target.keys.size() == 1 &&
                              cols[target.keys[0]].autoIncrement;
    if (!m_shared->fetched && !givesRowBack && !toldByLastId && !KeysKnown(target, m_pending)) Fetch();
    std::vector<std::u16string> names, back;
    std::vector<CADOBinding> params;
    for (size_t i : changed) {
      names.push_back(target.sqlNames[i]);
      CADOBinding b;
      b.value = m_pending[i];
      b.column = &cols[i];
      params.push_back(std::move(b));
    }
    if (givesRowBack)
      for (size_t i : target.columns) back.push_back(target.sqlNames[i]);
    const std::u16string sql = ADOInsertStatement(m_connection->DbmsName(), form, target.table, names, back);
    CADOResult result = m_connection->Run(sql, &params, givesRowBack, kSource);
    if (givesRowBack && result.hasRows && result.rows.size() == 1) {
      const CADORow& row = result.rows.front();
      for (size_t j = 0; j < target.columns.size() && j < row.size(); ++j) {
        const size_t i = target.columns[j];
        CADOVariant v;
        if (row[j].IsEmptyOrNull() || row[j].ChangeType(cols[i].valueType, v) != 0)
          m_pending[i] = row[j];
        else
          m_pending[i] = std::move(v);
      }
    } else if (form == ADOResyncForm::LastInsertId) {
      // The one value the engine tells: the auto-increment column's, when it was left to it.
      for (size_t i : target.columns) {
        if (!cols[i].autoIncrement || m_changed[i]) continue;
        CADOResult id = m_connection->Run(u"SELECT LAST_INSERT_ID()", nullptr, true, kSource);
        CADOVariant v;
        if (id.hasRows && !id.rows.empty() && !id.rows[0].empty() &&
            id.rows[0][0].ChangeType(cols[i].valueType, v) == 0)
          m_pending[i] = std::move(v);
        break;
      }
    }
    auto row = std::make_shared<RowData>(RowData{std::move(m_pending)});
    m_shared->rows.push_back(row);
    m_view.push_back(row);
    m_pos = static_cast<int64_t>(m_view.size()) - 1;
    m_positioned = true;
    m_afterDelete = false;
  } else {
    RowData* row = Current();
    if (!row)
      throw Error(ADOErrNoCurrentRecord,
                  u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
    if (!changed.empty()) {
      std::u16string set;
      std::vector<CADOBinding> params;
      for (size_t i : changed) {
        if (!set.empty()) set += u", ";
        set += target.sqlNames[i] + u" = ?";
        CADOBinding b;
        b.value = m_pending[i];
        b.column = &cols[i];
        params.push_back(std::move(b));
      }
      std::u16string where = KeyWhere(target, row->values, params);
      CADOResult result =
          m_connection->Run(u"UPDATE " + target.table + u" SET " + set + u" WHERE " + where, &params, false, kSource);
      if (result.recordsAffected == 0)
        throw Error(ADOErrRowNotFound,
                    u"Row cannot be located for updating. Some values may have been changed since it was last read.");
      if (result.recordsAffected > 1 && !target.primaryKey)
        throw Error(ADOErrUnspecified, u"Insufficient key column information for updating or refreshing: " +
                                           std::u16string(u"the change reached more than one row."));
      row->values = std::move(m_pending);
    }
  }
  m_editMode = editNone;
  m_pending.clear();
  m_changed.clear();
  m_appendStarted = false;
}

void CADORowset::CancelUpdate() {
  RequireOpen();
  m_editMode = editNone;
  m_pending.clear();
  m_changed.clear();
  m_appendStarted = false;
}

void CADORowset::Delete() {
  RequireOpen();
  if (m_editMode == editAdd) {
    CancelUpdate();
    return;
  }
  CancelUpdate();
  RequireCurrent();
  RowData* row = Current();
  const Target& target = UpdateTarget();
  std::vector<CADOBinding> params;
  std::u16string where = KeyWhere(target, row->values, params);
  CADOResult result = m_connection->Run(u"DELETE FROM " + target.table + u" WHERE " + where, &params, false, kSource);
  if (result.recordsAffected == 0)
    throw Error(ADOErrRowNotFound,
                u"Row cannot be located for updating. Some values may have been changed since it was last read.");
  auto& rows = m_shared->rows;
  rows.erase(std::remove_if(rows.begin(), rows.end(), [row](const RowPtr& r) { return r.get() == row; }), rows.end());
  m_view.erase(m_view.begin() + m_pos);
  m_afterDelete = true;
}

CADOVariant CADORowset::GetChunk(size_t index, size_t count) {
  const CADOVariant& v = Value(index);
  RowData* row = m_editMode == editNone ? Current() : nullptr;
  if (row != m_chunkRow || index != m_chunkField) {
    m_chunkRow = row;
    m_chunkField = index;
    m_chunkOffset = 0;
  }
  if (v.IsEmptyOrNull()) return CADOVariant::MakeNull();
  if (v.GetType() == CADOVariant::Bytes) {
    const auto& b = v.GetBytes();
    if (m_chunkOffset >= b.size()) return CADOVariant::MakeNull();
    size_t n = std::min(count, b.size() - m_chunkOffset);
    CADOVariant out = CADOVariant::FromBytes(std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(m_chunkOffset),
                                                                  b.begin() + static_cast<std::ptrdiff_t>(m_chunkOffset + n)));
    m_chunkOffset += n;
    return out;
  }
  CADOVariant text;
  if (uint32_t code = v.ChangeType(CADOVariant::Text, text)) throw Error(code, u"The field's value is not a text.");
  const std::u16string& t = text.GetText();
  if (m_chunkOffset >= t.size()) return CADOVariant::MakeNull();
  size_t n = std::min(count, t.size() - m_chunkOffset);
  CADOVariant out = CADOVariant::FromText(t.substr(m_chunkOffset, n));
  m_chunkOffset += n;
  return out;
}

void CADORowset::AppendChunk(size_t index, const std::vector<uint8_t>& bytes) {
  CheckIndex(index);
  const CADOColumnInfo& col = Column(index);
  const bool continuing = m_appendStarted && m_appendField == index && m_editMode != editNone;
  CADOVariant value;
  if (col.valueType == CADOVariant::Bytes) {
    std::vector<uint8_t> data;
    if (continuing && m_pending[index].GetType() == CADOVariant::Bytes) data = m_pending[index].GetBytes();
    data.insert(data.end(), bytes.begin(), bytes.end());
    value = CADOVariant::FromBytes(std::move(data));
  } else {
    // Bytes into a text: UTF-16 units, low byte first.
    std::u16string text;
    if (continuing && m_pending[index].GetType() == CADOVariant::Text) text = m_pending[index].GetText();
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    value = CADOVariant::FromText(std::move(text));
  }
  SetValue(index, value);
  m_appendStarted = true;
  m_appendField = index;
}

void CADORowset::SetFilter(std::u16string_view criteria) {
  RequireOpen();
  FlushPending();
  NeedRows();
  std::u16string text(criteria);
  std::unique_ptr<CADOCriteria> filter;
  bool blank = text.find_first_not_of(u" \t") == std::u16string::npos;
  if (!blank) filter = CADOCriteria::Parse(text, m_shared->columns, true);
  m_filter = std::move(filter);
  m_filterText = blank ? std::u16string() : text;
  RebuildView();
  m_pos = 0;
  m_afterDelete = false;
}

void CADORowset::SetSort(std::u16string_view order) {
  RequireOpen();
  FlushPending();
  NeedRows();
  m_sort = ADOParseSort(order, m_shared->columns);
  m_sortText = std::u16string(order);
  RebuildView();
  m_pos = 0;
  m_afterDelete = false;
}

CADORowset::Bookmark CADORowset::CurrentBookmark() {
  RequireCurrent();
  return m_view[static_cast<size_t>(m_pos)];
}

void CADORowset::MoveToBookmark(const Bookmark& bookmark) {
  RequireOpen();
  FlushPending();
  NeedRows();
  for (size_t i = 0; i < m_view.size(); ++i)
    if (m_view[i] == bookmark) {
      m_pos = static_cast<int64_t>(i);
      m_afterDelete = false;
      return;
    }
  throw Error(ADOErrInvalidArgument, u"The bookmark is not a row of this recordset.");
}

bool CADORowset::Find(std::u16string_view criteria, int32_t skip, bool forward, const Bookmark& start) {
  RequireOpen();
  FlushPending();
  NeedRows();
  std::unique_ptr<CADOCriteria> c = CADOCriteria::Parse(criteria, m_shared->columns, false);
  const int64_t size = static_cast<int64_t>(m_view.size());
  int64_t from = m_pos;
  if (start) {
    for (size_t i = 0; i < m_view.size(); ++i)
      if (m_view[i] == start) from = static_cast<int64_t>(i);
  }
  if (forward && from < 0) from = 0;
  if (!forward && from >= size) from = size - 1;
  m_afterDelete = false;
  const int64_t step = forward ? 1 : -1;
  for (int64_t i = from + step * skip; i >= 0 && i < size; i += step) {
    if (c->Matches(m_view[static_cast<size_t>(i)]->values)) {
      m_pos = i;
      return true;
    }
  }
  m_pos = forward ? size : -1;
  return false;
}

std::u16string CADORowset::GetString(std::u16string_view columnDelimiter, std::u16string_view rowDelimiter,
                                     std::u16string_view nullText, int64_t rows) {
  RequireOpen();
  FlushPending();
  NeedRows();
  if (m_afterDelete) m_afterDelete = false;
  if (m_pos < 0) m_pos = 0;
  std::u16string out;
  int64_t written = 0;
  while (m_pos < static_cast<int64_t>(m_view.size()) && (rows <= 0 || written < rows)) {
    const CADORow& values = m_view[static_cast<size_t>(m_pos)]->values;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += columnDelimiter;
      CADOVariant text;
      if (values[i].IsEmptyOrNull() || values[i].ChangeType(CADOVariant::Text, text) != 0)
        out += nullText;
      else
        out += text.GetText();
    }
    out += rowDelimiter;
    ++m_pos;
    ++written;
  }
  return out;
}

void CADORowset::Requery() {
  RequireOpen();
  FlushPending();
  CADOResult result = m_connection->Run(m_shared->query, nullptr, true, kSource);
  auto shared = std::make_shared<Shared>();
  shared->columns = std::move(result.columns);
  for (auto& r : result.rows) shared->rows.push_back(std::make_shared<RowData>(RowData{std::move(r)}));
  shared->query = m_shared->query;
  shared->table = m_shared->table;
  m_shared = std::move(shared);
  m_target.reset();
  if (!m_filterText.empty()) m_filter = CADOCriteria::Parse(m_filterText, m_shared->columns, true);
  if (!m_sortText.empty()) m_sort = ADOParseSort(m_sortText, m_shared->columns);
  RebuildView();
  m_pos = 0;
  m_positioned = true;
  m_afterDelete = false;
  m_chunkRow = nullptr;
}

std::shared_ptr<CADORowset> CADORowset::Clone() {
  RequireOpen();
  FlushPending();
  NeedRows();
  std::shared_ptr<CADORowset> rs(new CADORowset());
  rs->m_connection = m_connection;
  rs->m_shared = m_shared;
  rs->m_open = true;
  rs->RebuildView();
  rs->m_pos = 0;
  return rs;
}
