// The grid over a data source: it reads the rows on screen only, and only the fields of its
// columns, and its selected row and the dataset's current row follow each other.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "DBGrid.h"
#include "MemoryDataSet.h"

namespace lapora {
namespace {

using dbframework::TDataSource;
using dbframework::testing::TMemoryDataSet;

struct GridFixture {
  explicit GridFixture(int Rows) : Data(Rows) {
    Source.SetDataSet(&Data);
    Grid.SetDataSource(&Source);
    Grid.resize(400, 300);
  }
  void Show() {
    Grid.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Grid));
    QApplication::processEvents();
  }
  int LastVisibleRow() { return Grid.rowAt(Grid.viewport()->height() - 1); }

  TMemoryDataSet Data;
  TDataSource Source;
  TDBGrid Grid;
};

TEST(DBGridTest, AMillionRowsReadOnlyTheRowsOnScreen) {
  GridFixture f(1'000'000);
  f.Grid.SetColumns({{"NAME", QString::fromUtf8("Címszó"), 300}});
  f.Data.Open();
  f.Show();
  TDBGridModel& model = *f.Grid.GridModel();
  EXPECT_EQ(model.rowCount(), 1'000'000);
  EXPECT_EQ(model.columnCount(), 1);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QString::fromUtf8("Címszó"));
  int visible = f.LastVisibleRow() + 1;
  ASSERT_GT(visible, 3);
  EXPECT_LE(model.RowReads(), visible + 2);
  EXPECT_EQ(model.index(1, 0).data().toString(), "name 2");

  // To the end and back to the middle: a screenful each time, no memo at all.
  f.Grid.verticalScrollBar()->setValue(f.Grid.verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_EQ(model.index(999'999, 0).data().toString(), "name 1000000");
  f.Grid.verticalScrollBar()->setValue(f.Grid.verticalScrollBar()->maximum() / 2);
  QApplication::processEvents();
  EXPECT_LE(model.RowReads(), 3 * (visible + 2));
  EXPECT_LE(f.Data.Fetches, 4 * (visible + 2));
  EXPECT_EQ(f.Data.NoteReads, 0);

  // Picking a row moves the dataset there; moving the dataset moves the selection.
  int row = f.Grid.rowAt(10);
  f.Grid.setCurrentIndex(model.index(row, 0));
  EXPECT_EQ(f.Data.RecNo(), row + 1);
  EXPECT_EQ(f.Data.FieldByName("NAME").AsString(),
            u"name " + std::u16string(QString::number(row + 1).toStdU16String()));
  f.Data.Last();
  EXPECT_EQ(f.Grid.currentIndex().row(), 999'999);
  EXPECT_EQ(model.headerData(999'999, Qt::Vertical, Qt::DisplayRole).toString(),
            QString::fromUtf8("▶"));
  f.Data.Prior();
  EXPECT_EQ(f.Grid.currentIndex().row(), 999'998);
  EXPECT_EQ(f.Data.NoteReads, 0);
}

TEST(DBGridTest, AShownMemoIsReadForVisibleRowsOnly) {
  GridFixture f(5000);
  f.Grid.SetColumns({{"NAME", "", 100}, {"NOTE", "", 200}});
  f.Data.Open();
  f.Show();
  int visible = f.LastVisibleRow() + 1;
  EXPECT_GT(f.Data.NoteReads, 0);
  EXPECT_LE(f.Data.NoteReads, visible + 2);
  EXPECT_EQ(f.Grid.GridModel()->index(2, 1).data().toString(), "note 3");
  EXPECT_EQ(f.Grid.GridModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "NOTE");
}

TEST(DBGridTest, ClosingEmptiesAndReopeningRefills) {
  std::vector<dbframework::testing::TMemoryRow> rows = dbframework::testing::NumberedRows(3);
  TMemoryDataSet data(rows);
  TDataSource source;
  source.SetDataSet(&data);
  TDBGridModel model;
  model.SetDataSource(&source);
  EXPECT_EQ(model.rowCount(), 0);
  data.Open();
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 3);  // every field when no columns are given
  EXPECT_EQ(model.index(2, 1).data().toString(), "name 3");
  EXPECT_EQ(model.CurrentRow(), 0);
  // An edit shows in the grid once posted.
  data.Edit();
  data.FieldByName("NAME").SetAsString(u"edited");
  EXPECT_EQ(model.index(0, 1).data().toString(), "edited");
  data.Post();
  EXPECT_EQ(model.index(0, 1).data().toString(), "edited");
  data.Close();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.CurrentRow(), -1);
  data.Rows().pop_back();
  data.Open();
  EXPECT_EQ(model.rowCount(), 2);
}

}  // namespace
}  // namespace lapora
