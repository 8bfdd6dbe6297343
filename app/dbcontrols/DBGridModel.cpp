// The grid model over a data source.
#include "DBGridModel.h"

#include "DBDataSet.h"

namespace lapora {

namespace {

// The most rows kept in the cache; reading one more drops the least recently used.
constexpr size_t kCachedRows = 512;

QString ToQString(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

}  // namespace

// Activation, data set and layout notices rebuild the whole model. A scroll only moves the current
// row. A record or editing change refreshes only the current row's cells.
class TDBGridModel::TLink : public dbframework::TDataLink {
 public:
  explicit TLink(TDBGridModel& Model) : FModel(Model) {}

 protected:
  void ActiveChanged() override { FModel.Rebuild(); }
  void DataSetChanged() override { FModel.Rebuild(); }
  void LayoutChanged() override { FModel.Rebuild(); }
  void DataSetScrolled(int) override { FModel.CurrentChanged(); }
  void RecordChanged(dbframework::TField*) override { FModel.CurrentRecordChanged(); }
  void EditingChanged() override { FModel.CurrentRecordChanged(); }

 private:
  TDBGridModel& FModel;
};

TDBGridModel::TDBGridModel(QObject* parent)
    : QAbstractTableModel(parent), FLink(std::make_unique<TLink>(*this)) {}

TDBGridModel::~TDBGridModel() {
  // The view may be half destroyed already: it hears nothing of the link's last notices.
  blockSignals(true);
  FLink->SetDataSource(nullptr);
}

void TDBGridModel::SetDataSource(dbframework::TDataSource* Source) {
  FLink->SetDataSource(Source);
  Rebuild();
}

dbframework::TDataSource* TDBGridModel::DataSource() const {
  return FLink->DataSource();
}

void TDBGridModel::SetColumns(std::vector<TDBGridColumn> Columns) {
  beginResetModel();
  FColumns = std::move(Columns);
  FCache.clear();
  FCacheIndex.clear();
  endResetModel();
}

// An inactive link yields null, and every reader treats that as no rows.
dbframework::TDataSet* TDBGridModel::ActiveDataSet() const {
  return FLink->Active() ? FLink->DataSet() : nullptr;
}

// With explicit columns there is one entry per column, in column order, and an entry may be null;
// ReadFields shows a null entry as empty text.
std::vector<dbframework::TField*> TDBGridModel::ShownFields() const {
  std::vector<dbframework::TField*> fields;
  dbframework::TDataSet* dataSet = ActiveDataSet();
  if (!dataSet) return fields;
  if (FColumns.empty()) {
    for (int i = 0; i < dataSet->Fields().Count(); ++i) {
      if (dataSet->Fields()[i].Visible) fields.push_back(&dataSet->Fields()[i]);
    }
  } else {
    for (const TDBGridColumn& column : FColumns)
      fields.push_back(dataSet->FindField(column.FieldName));
  }
  return fields;
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FRowCount;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // Explicit columns are counted without touching the dataset.
  if (!FColumns.empty()) return static_cast<int>(FColumns.size());
  return static_cast<int>(ShownFields().size());
}

QStringList TDBGridModel::ReadFields() const {
  QStringList texts;
  for (dbframework::TField* field : ShownFields())
    texts << (field ? ToQString(field->DisplayText()) : QString());
  return texts;
}

// Three sources are tried in turn: the live buffer of the row being edited, the cache, then a read
// by record number.
std::optional<QStringList> TDBGridModel::RowTexts(int Row) const {
  dbframework::TDataSet* dataSet = ActiveDataSet();
  if (!dataSet) return std::nullopt;
  // The row being edited shows its buffer as it is now.
  if (Row == FCurrentRow && dataSet->State() != dbframework::dsBrowse) return ReadFields();
  if (auto found = FCacheIndex.find(Row); found != FCacheIndex.end()) {
    // splice moves the node to the front without moving it in memory, so the iterator stored in
    // FCacheIndex stays valid.
    FCache.splice(FCache.begin(), FCache, found->second);
    return found->second->second;
  }
  QStringList texts;
  // ReadRecordAt takes a 1-based record number, so model row 0 is record 1; its callback fills
  // texts.
  if (!dataSet->ReadRecordAt(Row + 1, [&] { texts = ReadFields(); })) {
    // A dataset that cannot read by number still shows its current row.
    if (Row != FCurrentRow) return std::nullopt;
    texts = ReadFields();
  }
  ++FRowReads;
  FCache.emplace_front(Row, texts);
  FCacheIndex[Row] = FCache.begin();
  // Evicts the back entry, the least recently used, from both the list and the index. The 513th
  // distinct row read drops the oldest one.
  if (FCache.size() > kCachedRows) {
    FCacheIndex.erase(FCache.back().first);
    FCache.pop_back();
  }
  return texts;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  std::optional<QStringList> texts = RowTexts(index.row());
  if (!texts || index.column() >= texts->size()) return {};
  return texts->at(index.column());
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // The vertical header marks only the current row.
  if (orientation == Qt::Vertical) return section == FCurrentRow ? QStringLiteral("▶") : QString();
  if (!FColumns.empty()) {
    if (section < 0 || section >= static_cast<int>(FColumns.size())) return {};
    const TDBGridColumn& column = FColumns[static_cast<size_t>(section)];
    if (!column.Title.isEmpty()) return column.Title;
    return QString::fromStdString(column.FieldName);
  }
  std::vector<dbframework::TField*> fields = ShownFields();
  if (section < 0 || section >= static_cast<int>(fields.size())) return {};
  return QString::fromStdString(fields[static_cast<size_t>(section)]->Title());
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

int TDBGridModel::CurrentRow() const {
  return FCurrentRow;
}

// A short jump from a known row on a sequenced dataset goes by MoveBy: row 10 to row 30 is
// MoveBy(20). A jump of 64 or more, or one with no current row, sets the 1-based RecNo.
// FCurrentRow is left unchanged here; it follows when the dataset's scroll notice reaches
// CurrentChanged.
void TDBGridModel::SetCurrentRow(int Row) {
  dbframework::TDataSet* dataSet = ActiveDataSet();
  if (!dataSet || Row < 0 || Row >= FRowCount || Row == FCurrentRow) return;
  if (FCurrentRow >= 0 && dataSet->IsSequenced() && std::abs(Row - FCurrentRow) < 64)
    dataSet->MoveBy(Row - FCurrentRow);
  else
    dataSet->SetRecNo(Row + 1);
}

void TDBGridModel::Rebuild() {
  dbframework::TDataSet* dataSet = ActiveDataSet();
  int rows = 0;
  if (dataSet) {
    rows = dataSet->RecordCount();
    // A negative RecordCount means the dataset cannot count, so the records it has buffered are
    // used instead.
    if (rows < 0) rows = dataSet->BufferedRecords();
  }
  // With the same row count, only the cells are refreshed through dataChanged, so the view keeps
  // its selection and scroll position. A different count resets the model.
  bool sameShape = rows == FRowCount && dataSet;
  if (sameShape) {
    FCache.clear();
    FCacheIndex.clear();
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, std::max(columnCount() - 1, 0)));
  } else {
    beginResetModel();
    FRowCount = rows;
    FCache.clear();
    FCacheIndex.clear();
    endResetModel();
  }
  CurrentChanged();
}

// Converts the 1-based RecNo to a model row; 0 or less gives -1. The old row's header is refreshed
// only if that row still exists.
void TDBGridModel::CurrentChanged() {
  dbframework::TDataSet* dataSet = ActiveDataSet();
  int row = -1;
  if (dataSet && !dataSet->IsEmpty()) {
    int recNo = dataSet->RecNo();
    row = recNo > 0 ? recNo - 1 : -1;
  }
  if (row == FCurrentRow) return;
  int old = FCurrentRow;
  FCurrentRow = row;
  if (old >= 0 && old < FRowCount) emit headerDataChanged(Qt::Vertical, old, old);
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  emit currentRowChanged(row);
}

// Drops just the current row's cache entry, so the next read of its cells goes back to the
// dataset.
void TDBGridModel::CurrentRecordChanged() {
  if (FCurrentRow < 0) return;
  if (auto found = FCacheIndex.find(FCurrentRow); found != FCacheIndex.end()) {
    FCache.erase(found->second);
    FCacheIndex.erase(found);
  }
  emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, std::max(columnCount() - 1, 0)));
}

}  // namespace lapora
