// The grid's model: the rows of a data source's dataset as a table of the columns shown. It
// reads a row only when the view asks for one of its cells (the rows on screen) and only the
// fields of its columns, so a grid of headwords never reads a memo. Rows read are kept in a
// small cache that every change of the dataset's rows empties.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DBDataSource.h"

namespace lapora {

struct TDBGridColumn {
  std::string FieldName;
  QString Title;  // the field's title when empty
  int Width = 64;
};

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  void SetDataSource(dbframework::TDataSource* Source);
  dbframework::TDataSource* DataSource() const;
  // The columns shown; without any, every visible field of the dataset.
  void SetColumns(std::vector<TDBGridColumn> Columns);
  const std::vector<TDBGridColumn>& Columns() const { return FColumns; }

  // The dataset's current row as a model row (-1 without one), and moving it.
  int CurrentRow() const;
  void SetCurrentRow(int Row);

  // Rows read from the dataset since the model was made (for tests and diagnostics).
  int RowReads() const { return FRowReads; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The dataset moved to another row (or lost its rows: -1).
  void currentRowChanged(int row);

 private:
  class TLink;
  friend class TLink;

  dbframework::TDataSet* ActiveDataSet() const;
  // The texts of the columns in row Row, read from the dataset unless cached.
  std::optional<QStringList> RowTexts(int Row) const;
  QStringList ReadFields() const;
  std::vector<dbframework::TField*> ShownFields() const;
  void Rebuild();               // the rows changed (count, content or order)
  void CurrentChanged();        // the dataset scrolled
  void CurrentRecordChanged();  // the current row's values changed

  std::unique_ptr<TLink> FLink;
  std::vector<TDBGridColumn> FColumns;
  int FRowCount = 0;
  int FCurrentRow = -1;
  mutable int FRowReads = 0;
  // Cache of row texts, the most recently used first.
  mutable std::list<std::pair<int, QStringList>> FCache;
  mutable std::unordered_map<int, std::list<std::pair<int, QStringList>>::iterator> FCacheIndex;
};

}  // namespace lapora
