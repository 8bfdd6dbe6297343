// A table dataset of the advertisement server: the rows of one table, ordered by its key
// field, read into memory by Open and Refresh, with a client-side filter, first/move-by
// navigation, a blob stream, counter updates made in the server in one statement, and an
// optional master-detail link that keeps its rows those of the master's current row.
//
// States: closed -> Open -> active -> Close (or the connection's Disconnect) -> closed. Every
// server round trip raises EAdError on failure and leaves the rows read before it.
#pragma once

#include <QIODevice>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "AdFilter.h"

namespace lapora {

class TAdConnection;

class TAdTable {
 public:
  explicit TAdTable(TAdConnection& connection);
  ~TAdTable();
  TAdTable(const TAdTable&) = delete;
  TAdTable& operator=(const TAdTable&) = delete;

  QString TableName;
  QString KeyFields;  // one field; the rows are ordered by it
  // Master-detail: the rows are those whose DetailFields value equals the MasterFields value
  // of the master's current row; they are read again whenever that value changes.
  TAdTable* MasterSource = nullptr;
  QString MasterFields;
  QString DetailFields;

  // The filter expression (TAdFilter syntax) and whether it applies. Changing either
  // re-filters the rows in memory; raises EAdError on a syntax error.
  void SetFilter(const QString& expression);
  QString Filter() const { return FFilterText; }
  void SetFiltered(bool filtered);
  bool Filtered() const { return FFiltered; }

  void Open();
  void Close();
  bool Active() const { return FActive; }
  // Reads the rows again; the current row stays on the same key when it is still there,
  // else moves to the first row.
  void Refresh();

  // The number of rows that pass the filter.
  int RecordCount();
  void First();
  // Moves by distance rows within the filtered rows, stopping at either end; returns the
  // number of rows actually moved (negative backwards).
  int MoveBy(int distance);
  // The value of a field of the current row; raises EAdError when there is no current row
  // or no such field.
  QVariant FieldByName(const QString& name);
  // A read stream over a blob field of the current row (empty for NULL).
  std::unique_ptr<QIODevice> CreateBlobStream(const QString& name);

  // Adds the deltas to integer fields of the row with the given key in one UPDATE statement,
  // so concurrent clients lose no counts, then re-reads that row. Raises EAdError when the
  // statement fails or no such row exists.
  using TFieldDelta = std::pair<QString, int>;
  void AddToFields(const QVariant& key, const std::vector<TFieldDelta>& deltas);

 private:
  friend class TAdConnection;
  TAdConnection& Connection() const;
  void CheckActive() const;
  // Reads the rows from the server (a detail: only those of the master's current row).
  void Load();
  // A detail whose master moved reads its rows again.
  void FollowMaster();
  void ApplyFilter(const QVariant& keepKey);
  QVariant CurrentKey() const;
  const QSqlRecord& CurrentRow();

  TAdConnection* FConnection;
  bool FActive = false;
  QString FFilterText;
  std::optional<TAdFilter> FFilter;
  bool FFiltered = false;
  std::vector<QSqlRecord> FRows;  // every row read, in key order
  std::vector<size_t> FVisible;   // indexes into FRows of the rows passing the filter
  qsizetype FCurrent = -1;        // index into FVisible, -1 when there is no row
  QVariant FLoadedMasterValue;    // the master value the rows of a detail belong to
};

}  // namespace lapora
