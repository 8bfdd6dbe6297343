// Table datasets of the advertisement server.
#include "AdTable.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "AdConnection.h"
#include "AdError.h"

namespace lapora {

namespace {

// A table or field name as an SQL identifier; names come from the program, but a name
// that is not a plain identifier is refused rather than quoted.
QString Identifier(const QString& name) {
  // Only ASCII letters, digits and underscores are accepted, with no leading digit: "ad_id"
  // passes, while "ad id" or a name holding a backquote is refused. A passing name is wrapped in
  // backquotes.
  static const QRegularExpression plain("^[A-Za-z_][A-Za-z0-9_]*$");
  if (!plain.match(name).hasMatch()) throw EAdError("Invalid name: '" + name + "'");
  return '`' + name + '`';
}

void Execute(QSqlQuery& query) {
  if (!query.exec()) throw EAdError(query.lastError().text());
}

// Two NULLs are equal and NULL never equals a value. Other values compare as text, so the integer
// 5 and the string "5" count as the same key.
bool SameValue(const QVariant& a, const QVariant& b) {
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  return a.toString() == b.toString();
}

}  // namespace

// The table registers with its connection, which as a friend can reach its members. The destructor
// detaches only while FConnection is non-null.
TAdTable::TAdTable(TAdConnection& connection) : FConnection(&connection) {
  connection.Attach(this);
}

TAdTable::~TAdTable() {
  if (FConnection) FConnection->Detach(this);
}

TAdConnection& TAdTable::Connection() const {
  if (!FConnection) throw EAdError("The table's connection no longer exists");
  return *FConnection;
}

// The expression is parsed before anything is stored, so a syntax error leaves the old filter and
// its text in place.
void TAdTable::SetFilter(const QString& expression) {
  TAdFilter parsed(expression);
  FFilter = std::move(parsed);
  FFilterText = expression;
  if (FActive) ApplyFilter(CurrentKey());
}

void TAdTable::SetFiltered(bool filtered) {
  FFiltered = filtered;
  if (FActive) ApplyFilter(CurrentKey());
}

// Load runs before FActive is set, so a failed read leaves the table closed. The null key then
// puts the current row on the first visible row.
void TAdTable::Open() {
  if (FActive) return;
  Load();
  FActive = true;
  ApplyFilter(QVariant());
}

void TAdTable::Close() {
  FActive = false;
  FRows.clear();
  FVisible.clear();
  FCurrent = -1;
  FLoadedMasterValue = QVariant();
}

void TAdTable::CheckActive() const {
  if (!FActive) throw EAdError(TableName + ": Cannot perform this operation on a closed dataset");
}

void TAdTable::Refresh() {
  CheckActive();
  // The key is taken before Load replaces FRows, because FCurrent indexes into the old rows.
  QVariant key = CurrentKey();
  Load();
  ApplyFilter(key);
}

// Builds for example "SELECT * FROM `t` WHERE `d` = ? ORDER BY `k`". When the master has no rows,
// NULL is bound, and in SQL "= NULL" matches nothing, so the detail reads no rows.
void TAdTable::Load() {
  QString sql = "SELECT * FROM " + Identifier(TableName);
  QVariant masterValue;
  if (MasterSource) {
    // Calling RecordCount on the master runs the master's own FollowMaster first, so a chain of
    // masters is brought up to date from the top.
    masterValue =
        MasterSource->RecordCount() > 0 ? MasterSource->FieldByName(MasterFields) : QVariant();
    sql += " WHERE " + Identifier(DetailFields) + " = ?";
  }
  sql += " ORDER BY " + Identifier(KeyFields);
  QSqlQuery query(Connection().Handle());
  query.setForwardOnly(true);
  if (!query.prepare(sql)) throw EAdError(query.lastError().text());
  if (MasterSource) query.addBindValue(masterValue);
  Execute(query);
  std::vector<QSqlRecord> rows;
  while (query.next()) rows.push_back(query.record());
  // next() returning false means either the end or an error, and this check tells the two apart.
  // FRows is replaced only after the whole read succeeded.
  if (query.lastError().isValid()) throw EAdError(query.lastError().text());
  FRows = std::move(rows);
  FLoadedMasterValue = masterValue;
}

// Every navigation and read method calls this, so a detail catches up with its master lazily. When
// it reloads, its current row goes to the first row.
void TAdTable::FollowMaster() {
  CheckActive();
  if (!MasterSource) return;
  QVariant masterValue =
      MasterSource->RecordCount() > 0 ? MasterSource->FieldByName(MasterFields) : QVariant();
  if (!SameValue(masterValue, FLoadedMasterValue)) {
    Load();
    ApplyFilter(QVariant());
  }
}

// With filtering off, or with no filter set, every row passes. The current row starts on the first
// visible row and moves to the visible row whose key equals keepKey; a null or vanished key leaves
// it on the first.
void TAdTable::ApplyFilter(const QVariant& keepKey) {
  FVisible.clear();
  for (size_t i = 0; i < FRows.size(); ++i) {
    if (!FFiltered || !FFilter || FFilter->Passes(FRows[i])) FVisible.push_back(i);
  }
  FCurrent = FVisible.empty() ? -1 : 0;
  if (keepKey.isNull()) return;
  for (size_t i = 0; i < FVisible.size(); ++i) {
    if (SameValue(FRows[FVisible[i]].value(KeyFields), keepKey)) FCurrent = qsizetype(i);
  }
}

QVariant TAdTable::CurrentKey() const {
  if (FCurrent < 0) return QVariant();
  return FRows[FVisible[size_t(FCurrent)]].value(KeyFields);
}

int TAdTable::RecordCount() {
  FollowMaster();
  return int(FVisible.size());
}

void TAdTable::First() {
  FollowMaster();
  FCurrent = FVisible.empty() ? -1 : 0;
}

// The target is clamped to the visible rows. With 10 rows and the current row at 8, MoveBy(5)
// lands on 9 and returns 1; MoveBy(-20) from 3 returns -3. With no current row it returns 0.
int TAdTable::MoveBy(int distance) {
  FollowMaster();
  if (FCurrent < 0) return 0;
  qsizetype target = std::clamp<qsizetype>(FCurrent + distance, 0, qsizetype(FVisible.size()) - 1);
  int moved = int(target - FCurrent);
  FCurrent = target;
  return moved;
}

const QSqlRecord& TAdTable::CurrentRow() {
  FollowMaster();
  if (FCurrent < 0) throw EAdError(TableName + ": No current record");
  return FRows[FVisible[size_t(FCurrent)]];
}

QVariant TAdTable::FieldByName(const QString& name) {
  const QSqlRecord& row = CurrentRow();
  int index = row.indexOf(name);
  if (index < 0) throw EAdError(TableName + ": Field '" + name + "' not found");
  return row.value(index);
}

// The buffer holds its own byte array, so the stream stays readable after the table moves to
// another row.
std::unique_ptr<QIODevice> TAdTable::CreateBlobStream(const QString& name) {
  auto stream = std::make_unique<QBuffer>();
  stream->setData(FieldByName(name).toByteArray());
  stream->open(QIODevice::ReadOnly);
  return stream;
}

// Builds "UPDATE `t` SET `a` = `a` + ?, `b` = `b` + ? WHERE `k` = ?". The positional values are
// bound in the same order: each delta in turn, then the key.
void TAdTable::AddToFields(const QVariant& key, const std::vector<TFieldDelta>& deltas) {
  CheckActive();
  if (deltas.empty()) return;
  QString assignments;
  for (const TFieldDelta& delta : deltas) {
    if (!assignments.isEmpty()) assignments += ", ";
    QString field = Identifier(delta.first);
    assignments += field + " = " + field + " + ?";
  }
  QString where = " WHERE " + Identifier(KeyFields) + " = ?";
  QSqlQuery update(Connection().Handle());
  if (!update.prepare("UPDATE " + Identifier(TableName) + " SET " + assignments + where)) {
    throw EAdError(update.lastError().text());
  }
  for (const TFieldDelta& delta : deltas) update.addBindValue(delta.second);
  update.addBindValue(key);
  Execute(update);
  // When no row was affected, the rows in memory are left unchanged.
  if (update.numRowsAffected() < 1) {
    throw EAdError(TableName + ": Record not found or changed by another user");
  }

  // Re-read the row after the update.
  QSqlQuery reread(Connection().Handle());
  if (!reread.prepare("SELECT * FROM " + Identifier(TableName) + where)) {
    throw EAdError(reread.lastError().text());
  }
  reread.addBindValue(key);
  Execute(reread);
  // If the row is gone by the time it is re-read, the old values stay. Replacing rows in place
  // keeps the size and order of FRows, so FVisible and FCurrent still point at the same rows.
  if (!reread.next()) return;
  for (QSqlRecord& row : FRows) {
    if (SameValue(row.value(KeyFields), key)) row = reread.record();
  }
}

}  // namespace lapora
