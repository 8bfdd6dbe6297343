// The data grid.
#include "DBGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "DBControlError.h"

namespace lapora {

// The selection model's current row moves the dataset through FollowView. The model's
// currentRowChanged and its resets move the selection through FollowDataSet. FSyncing keeps each
// direction from echoing into the other.
TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), FModel(new TDBGridModel(this)) {
  setModel(FModel);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Fixed row heights: the view then never measures rows it does not show.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  connect(FModel, &TDBGridModel::currentRowChanged, this, &TDBGrid::FollowDataSet);
  connect(FModel, &QAbstractItemModel::modelReset, this,
          [this] { FollowDataSet(FModel->CurrentRow()); });
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { FollowView(current); });
}

void TDBGrid::SetColumns(std::vector<TDBGridColumn> Columns) {
  FModel->SetColumns(Columns);
  // Widths are applied by column index, in the order given.
  for (size_t i = 0; i < Columns.size(); ++i) setColumnWidth(static_cast<int>(i), Columns[i].Width);
}

void TDBGrid::FollowDataSet(int row) {
  if (FSyncing) return;
  FSyncing = true;
  if (row < 0) {
    selectionModel()->clearCurrentIndex();
  } else {
    // Keeps the column the user was in, or column 0 when there is no current index.
    int column = std::max(currentIndex().column(), 0);
    QModelIndex target = FModel->index(row, column);
    selectionModel()->setCurrentIndex(
        target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
  }
  FSyncing = false;
}

void TDBGrid::FollowView(const QModelIndex& current) {
  if (FSyncing || !current.isValid()) return;
  FSyncing = true;
  GuardDataAction(this, [&] { FModel->SetCurrentRow(current.row()); });
  // FSyncing is cleared before the check below so that FollowDataSet is not ignored.
  FSyncing = false;
  // The dataset may have stayed where it was (a refused post): show where it is.
  if (FModel->CurrentRow() != current.row()) FollowDataSet(FModel->CurrentRow());
}

}  // namespace lapora
