// The grid and the field controls over the dataset component (on a table handle of the
// tests' own): a grid of names reads the rows on screen and never a memo; the memo control
// reads the current row's memo once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include "DBGrid.h"
#include "DBMemo.h"
#include "FakeTableHandle.h"
#include "TempDir.h"

namespace lapora {
namespace {

using brindex::bdxdataset::TFakeDataSet;

TEST(DBGridOverDataSetTest, GridOfNamesNeverReadsTheMemo) {
  brindex::testing::TempDir dir;  // an empty directory database for the dataset
  TFakeDataSet data({}, 200'000);
  data.SetDatabaseName(dir.Path().string());
  dbframework::TDataSource source;
  source.SetDataSet(&data);
  TDBGrid grid;
  grid.SetDataSource(&source);
  grid.SetColumns({{"NAME", QString::fromUtf8("Címszó"), 300}});
  grid.resize(400, 300);
  data.Open();
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  QApplication::processEvents();
  TDBGridModel& model = *grid.GridModel();
  EXPECT_EQ(model.rowCount(), 200'000);
  int visible = grid.rowAt(grid.viewport()->height() - 1) + 1;
  for (int step = 1; step <= 4; ++step) {
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() * step / 4);
    QApplication::processEvents();
  }
  EXPECT_EQ(model.index(199'999, 0).data().toString(), "name 200000");
  EXPECT_LE(model.RowReads(), 5 * (visible + 2));
  EXPECT_EQ(data.Fake()->PerformGetBlobCalls, 0);

  // A memo control on the same source reads the current row's memo, once.
  TDBMemo memo;
  memo.SetDataSource(&source);
  memo.SetDataField("NOTE");
  EXPECT_EQ(memo.toPlainText(), "note 1");
  grid.setCurrentIndex(model.index(41, 0));
  EXPECT_EQ(data.FieldByName("NAME").AsString(), u"name 42");
  EXPECT_EQ(memo.toPlainText(), "note 42");
  EXPECT_EQ(data.Fake()->PerformGetBlobCalls, 2);
  data.Close();
}

}  // namespace
}  // namespace lapora
