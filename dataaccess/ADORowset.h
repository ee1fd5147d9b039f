// The recordset object under CADORecordset: a client cursor. Every row of a query is fetched
// when it opens (a table opened whole for adding fetches its rows only once something reads
// them); moves, counts, pages, finds, filters and sorts work on the rows held here. Added and
// changed rows are written at once as parameterised INSERT and UPDATE statements keyed by the
// table's primary key. Failures are thrown as CADOComError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADOCriteria.h"

// How an engine gives back the row an INSERT added (its assigned keys and defaults).
enum class ADOResyncForm {
  None,            // it does not: rows are told apart by keys the caller set
  Returning,       // INSERT ... RETURNING cols (PostgreSQL, MariaDB 10.5 and later, SQLite)
  OutputInserted,  // INSERT ... OUTPUT INSERTED.col ... VALUES (SQL Server)
  LastInsertId,    // SELECT LAST_INSERT_ID() after it, for the auto-increment column (MySQL)
};
ADOResyncForm ADOResyncFormOf(std::u16string_view dbmsName, std::u16string_view dbmsVersion);

// The INSERT statement of an added row: quoted column names (markers "?" for each), and the
// quoted columns to give back in the engine's form. No columns: the engine's default row.
std::u16string ADOInsertStatement(std::u16string_view dbmsName, ADOResyncForm form, const std::u16string& table,
                                  const std::vector<std::u16string>& columns,
                                  const std::vector<std::u16string>& returning);

class CADORowset {
 public:
  enum EditMode { editNone = 0, editInProgress = 1, editAdd = 2 };

  // A query's rows, fetched at once. The result may come with no rows (a statement that
  // returns none): the rowset is then closed.
  static std::shared_ptr<CADORowset> FromResult(std::shared_ptr<CADOConnection> connection, CADOResult result,
                                                std::u16string query);
  static std::shared_ptr<CADORowset> OpenQuery(std::shared_ptr<CADOConnection> connection, std::u16string query);
  // A whole table.
  static std::shared_ptr<CADORowset> OpenTable(std::shared_ptr<CADOConnection> connection, std::u16string table);

  bool IsOpen() const { return m_open; }
  // Drops the rows; a pending change is cancelled.
  void Close();
  const std::shared_ptr<CADOConnection>& Connection() const { return m_connection; }

  bool IsBof();
  bool IsEof();
  void MoveFirst();
  void MoveNext();
  void MovePrevious();
  void MoveLast();
  // Rows in view (those the filter lets through).
  size_t RecordCount();

  int32_t PageSize() const { return m_pageSize; }
  void SetPageSize(int32_t size);
  int32_t PageCount();
  // -2 before the first row, -3 after the last, -1 when empty.
  int32_t AbsolutePage();
  void SetAbsolutePage(int32_t page);

  size_t FieldCount() const { return m_shared ? m_shared->columns.size() : 0; }
  const CADOColumnInfo& Column(size_t index) const { return m_shared->columns[index]; }
  // Throws ADOErrItemNotFound for an unknown name or position.
  size_t FieldIndex(std::u16string_view name) const;
  void CheckIndex(size_t index) const;
  // The value of the current row (of the pending row while one is being added or changed).
  const CADOVariant& Value(size_t index);
  // Size of the current value in bytes (texts: two per UTF-16 unit); 0 for null.
  int64_t ActualSize(size_t index);

  // Starts a new row (storing a pending one first).
  void AddNew();
  // Assigns a field of the pending row, converting the value to the field's kind; with
  // nothing pending it starts changing the current row.
  void SetValue(size_t index, const CADOVariant& value);
  // Writes the pending row; nothing when none is pending.
  void Update();
  void CancelUpdate();
  // Deletes the current row from the table and the rowset.
  void Delete();
  EditMode GetEditMode() const { return m_editMode; }

  // Sequential reads and appends of long values.
  CADOVariant GetChunk(size_t index, size_t count);
  void AppendChunk(size_t index, const std::vector<uint8_t>& bytes);

  void SetFilter(std::u16string_view criteria);
  void SetSort(std::u16string_view order);
  const std::u16string& Sort() const { return m_sortText; }
  const std::u16string& Filter() const { return m_filterText; }

  // Bookmarks are the rows themselves.
  using Bookmark = std::shared_ptr<void>;
  Bookmark CurrentBookmark();
  void MoveToBookmark(const Bookmark& bookmark);
  // Searches from the start bookmark (or the current row), skipping `skip` rows first.
  // Moves to the row found, or past the end (forward) or before the start (backward); true
  // when one was found.
  bool Find(std::u16string_view criteria, int32_t skip, bool forward, const Bookmark& start);

  // Rows from the current one as text: columns and rows delimited, nulls as nullText. Moves
  // past the rows written. rows 0 or less: all that remain.
  std::u16string GetString(std::u16string_view columnDelimiter, std::u16string_view rowDelimiter,
                           std::u16string_view nullText, int64_t rows);

  // Runs the query again.
  void Requery();
  // A second cursor on the same rows.
  std::shared_ptr<CADORowset> Clone();

 private:
  struct RowData {
    CADORow values;
  };
  using RowPtr = std::shared_ptr<RowData>;
  // What clones share.
  struct Shared {
    std::vector<CADOColumnInfo> columns;
    std::vector<RowPtr> rows;
    bool fetched = true;  // false: a table whose rows have not been read yet
    std::u16string query;
    std::u16string table;  // set for whole-table opens
  };
  // Where changes go.
  struct Target {
    std::u16string table;            // SQL name of the base table
    std::vector<size_t> columns;     // columns that belong to it
    std::vector<std::u16string> sqlNames;  // by column index; empty for other tables' columns
    std::vector<size_t> keys;        // key columns (the primary key, else every comparable one)
    bool primaryKey = false;
  };

  CADORowset() = default;
  void Init(std::shared_ptr<CADOConnection> connection, CADOResult result, std::u16string query);
  void RequireOpen() const;
  void NeedRows();
  void Fetch();
  void RebuildView();
  RowData* Current();
  void RequireCurrent();
  void FlushPending();
  const Target& UpdateTarget();
  std::u16string BaseTableName(const CADOColumnInfo& column) const;
  ADOResyncForm Resync() const;
  std::u16string KeyWhere(const Target& target, const CADORow& original, std::vector<CADOBinding>& params) const;
  bool KeysKnown(const Target& target, const CADORow& row) const;
  CADOComError Error(uint32_t code, std::u16string description) const;

  std::shared_ptr<CADOConnection> m_connection;
  std::shared_ptr<Shared> m_shared;
  bool m_open = false;

  std::vector<RowPtr> m_view;  // rows in filter and sort order
  int64_t m_pos = -1;          // -1 before the first, size() after the last
  bool m_positioned = true;    // false until a table read lazily has a current row
  bool m_afterDelete = false;  // the current row was deleted; the next move stays put
  int32_t m_pageSize = 10;
  std::u16string m_filterText;
  std::u16string m_sortText;
  std::unique_ptr<CADOCriteria> m_filter;
  std::vector<CADOSortKey> m_sort;

  EditMode m_editMode = editNone;
  CADORow m_pending;
  std::vector<bool> m_changed;

  std::unique_ptr<Target> m_target;

  // Position of the sequential chunk reads.
  RowData* m_chunkRow = nullptr;
  size_t m_chunkField = static_cast<size_t>(-1);
  size_t m_chunkOffset = 0;
  bool m_appendStarted = false;
  size_t m_appendField = static_cast<size_t>(-1);
};
