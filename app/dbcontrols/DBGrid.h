// The data grid: a table view over a TDBGridModel whose selected row follows the dataset's
// current row and moves it when the user picks another row.
#pragma once

#include <QTableView>
#include <vector>

#include "DBGridModel.h"

namespace lapora {

class TDBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);

  TDBGridModel* GridModel() const { return FModel; }
  void SetDataSource(dbframework::TDataSource* Source) { FModel->SetDataSource(Source); }
  // The columns and their widths.
  void SetColumns(std::vector<TDBGridColumn> Columns);

 private:
  void FollowDataSet(int row);
  void FollowView(const QModelIndex& current);

  TDBGridModel* FModel;
  bool FSyncing = false;
};

}  // namespace lapora
