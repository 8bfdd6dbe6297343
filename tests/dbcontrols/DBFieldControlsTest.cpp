// The data text, the data memo and the navigator bound to one data source.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include "DBMemo.h"
#include "DBNavigator.h"
#include "DBText.h"
#include "MemoryDataSet.h"

namespace lapora {
namespace {

using dbframework::TDataSource;
using dbframework::testing::NumberedRows;
using dbframework::testing::TMemoryDataSet;

// Binds the text to NAME, the memo to NOTE and the navigator to one source over three numbered
// rows; the dataset stays closed until a test opens it. Members are destroyed in reverse order, so
// the controls go before the source and data they refer to.
struct ViewerFixture {
  ViewerFixture() : Data(NumberedRows(3)) {
    Source.SetDataSet(&Data);
    Text.SetDataSource(&Source);
    Text.SetDataField("NAME");
    Memo.SetDataSource(&Source);
    Memo.SetDataField("NOTE");
    Navigator.SetDataSource(&Source);
  }
  bool Enabled(TDBNavigator::TNavigateBtn which) { return Navigator.Button(which)->isEnabled(); }
  void Click(TDBNavigator::TNavigateBtn which) {
    QTest::mouseClick(Navigator.Button(which), Qt::LeftButton);
  }

  TMemoryDataSet Data;
  TDataSource Source;
  TDBText Text;
  TDBMemo Memo;
  TDBNavigator Navigator;
};

// While the data is closed, the text is empty and the navigator buttons are disabled; once it
// opens on the first row, First and Prior stay disabled.
TEST(DBFieldControlsTest, TextAndMemoFollowTheNavigator) {
  ViewerFixture f;
  EXPECT_EQ(f.Text.text(), "");
  for (auto which : {TDBNavigator::nbFirst, TDBNavigator::nbNext, TDBNavigator::nbRefresh})
    EXPECT_FALSE(f.Enabled(which));
  f.Data.Open();
  EXPECT_EQ(f.Text.text(), "name 1");
  EXPECT_EQ(f.Memo.toPlainText(), "note 1");
  EXPECT_FALSE(f.Enabled(TDBNavigator::nbFirst));
  EXPECT_FALSE(f.Enabled(TDBNavigator::nbPrior));
  EXPECT_TRUE(f.Enabled(TDBNavigator::nbNext));
  EXPECT_TRUE(f.Enabled(TDBNavigator::nbRefresh));

  // The navigator is shown and exposed first, so that the simulated mouse clicks reach real,
  // visible buttons.
  f.Navigator.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Navigator));
  f.Click(TDBNavigator::nbNext);
  EXPECT_EQ(f.Text.text(), "name 2");
  EXPECT_EQ(f.Memo.toPlainText(), "note 2");
  EXPECT_TRUE(f.Enabled(TDBNavigator::nbPrior));
  f.Click(TDBNavigator::nbLast);
  EXPECT_EQ(f.Text.text(), "name 3");
  EXPECT_FALSE(f.Enabled(TDBNavigator::nbNext));
  EXPECT_FALSE(f.Enabled(TDBNavigator::nbLast));
  // Changes the third row behind the dataset's back; only Refresh re-reads it, which is why the
  // text then shows "renamed".
  f.Data.Rows()[2].Name = "renamed";
  f.Click(TDBNavigator::nbRefresh);
  EXPECT_EQ(f.Text.text(), "renamed");
  f.Click(TDBNavigator::nbPrior);
  EXPECT_EQ(f.Text.text(), "name 2");
  f.Click(TDBNavigator::nbFirst);
  EXPECT_EQ(f.Text.text(), "name 1");

  // Closing the data empties both controls and disables the navigator again.
  f.Data.Close();
  EXPECT_EQ(f.Text.text(), "");
  EXPECT_EQ(f.Memo.toPlainText(), "");
  EXPECT_FALSE(f.Enabled(TDBNavigator::nbLast));
}

TEST(DBFieldControlsTest, NavigatorHints) {
  TDBNavigator navigator;
  // The tooltip is the Hungarian hint, and the status tip is the same hint with " !" appended,
  // e.g. "Frissítés" becomes "Frissítés !".
  const std::pair<TDBNavigator::TNavigateBtn, const char*> hints[] = {
      {TDBNavigator::nbFirst, "Első rekord"},     {TDBNavigator::nbPrior, "Előző rekord"},
      {TDBNavigator::nbNext, "Következő rekord"}, {TDBNavigator::nbLast, "Utolsó rekord"},
      {TDBNavigator::nbRefresh, "Frissítés"},
  };
  for (const auto& [which, hint] : hints) {
    EXPECT_EQ(navigator.Button(which)->toolTip(), QString::fromUtf8(hint));
    EXPECT_EQ(navigator.Button(which)->statusTip(), QString::fromUtf8(hint) + " !");
  }
}

// Typing into the memo puts the dataset into edit mode and blocks navigation, and Post writes the
// edited text back into the row.
TEST(DBFieldControlsTest, TypingInTheMemoEditsAndPostStoresIt) {
  ViewerFixture f;
  f.Data.Open();
  f.Memo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Memo));
  // Moves the cursor to the end so that the typed " more" is appended, turning "note 1" into "note
  // 1 more".
  f.Memo.moveCursor(QTextCursor::End);
  QTest::keyClicks(&f.Memo, " more");
  EXPECT_EQ(f.Data.State(), dbframework::dsEdit);
  EXPECT_FALSE(f.Enabled(TDBNavigator::nbNext));  // no moving while editing
  f.Data.Post();
  EXPECT_EQ(f.Data.Rows()[0].Note, "note 1 more");
  EXPECT_EQ(f.Memo.toPlainText(), "note 1 more");
  // A read-only memo, or a dataset that cannot change, stays as it is.
  f.Memo.SetReadOnly(true);
  // Keystrokes in a read-only memo start no edit, so the state stays browse and the text is
  // unchanged.
  QTest::keyClicks(&f.Memo, "x");
  EXPECT_EQ(f.Data.State(), dbframework::dsBrowse);
  EXPECT_EQ(f.Memo.toPlainText(), "note 1 more");
}

}  // namespace
}  // namespace lapora
