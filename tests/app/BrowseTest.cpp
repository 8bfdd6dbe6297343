// Browsing the lexicon as a user does: the headword list, the entry viewer on the list's
// current row, the search page with its count, the reset, typing to find a headword, the
// marks of a search in the viewer, remembered window settings and accessible names.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "DBMemo.h"
#include "DBNavigator.h"
#include "DBText.h"
#include "LaporaWindows.h"
#include "LexiconGrid.h"
#include "LexiconText.h"
#include "VclStyle.h"

namespace lapora {
namespace {

// Types Text into Widget key by key, as a keyboard with those letters would.
void TypeText(QWidget* Widget, const QString& Text) {
  for (QChar c : Text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(Widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(Widget, &release);
  }
}

class BrowseTest : public testing::LaporaWindowsTest {
 protected:
  void SetUp() override {
    CreateWindows();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form1->BdxQuery1.Active(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
  }

  TDBGridModel& Model() const { return *form1->DBGrid1->GridModel(); }
  QString Row(int row) const { return Model().index(row, 0).data().toString(); }
  QString Current() const {
    return QString::fromStdU16String(form1->BdxQuery1.FieldByName("CIMSZO").AsString());
  }
  int CurrentRow() const { return Model().CurrentRow(); }

  // Waits until a search or reset has its rows (a slow one finishes in the background).
  void WaitForSearch() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form1->Searching(); }, 20000));
  }
  // Types Text into the search field and clicks the search button.
  void Search(const QString& text) {
    form1->Edit1->setText(text);
    QTest::mouseClick(form1->BitBtn1, Qt::LeftButton);
    WaitForSearch();
  }
  void Reset() {
    QTest::mouseClick(form1->BitBtn2, Qt::LeftButton);
    WaitForSearch();
  }

  // Runs Inside while the viewer is open (modally) from a double-click on the grid, then
  // closes it.
  void InViewer(const std::function<void()>& Inside) {
    bool ran = false;
    QTimer::singleShot(0, form2.get(), [&] {
      if (form2->isVisible()) {
        Inside();
        ran = true;
      }
      form2->close();
    });
    QWidget* viewport = form1->DBGrid1->viewport();
    QRect cell = form1->DBGrid1->visualRect(form1->DBGrid1->currentIndex());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell.isValid() ? cell.center() : QPoint(5, 5));
    EXPECT_TRUE(ran);
  }

  // Every row of the full list as (headword, description), read through the query.
  std::vector<std::pair<QString, QString>> Entries() {
    std::vector<std::pair<QString, QString>> entries;
    auto& query = form1->BdxQuery1;
    query.DisableControls();
    for (query.First(); !query.Eof(); query.Next()) {
      entries.emplace_back(QString::fromStdU16String(query.FieldByName("CIMSZO").AsString()),
                           QString::fromStdU16String(query.FieldByName("LEIRAS").AsString()));
    }
    query.First();
    query.EnableControls();
    return entries;
  }
};

TEST_F(BrowseTest, ListShowsEveryHeadwordInHungarianOrderReadingOnlyVisibleRows) {
  EXPECT_EQ(Model().rowCount(), 1525);
  EXPECT_EQ(Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Címszó");
  EXPECT_EQ(form1->DBGrid1->columnWidth(0), 610);
  EXPECT_TRUE(form1->DBGrid1->horizontalHeader()->font().bold());
  EXPECT_EQ(form1->DBGrid1->toolTip(), "Dupla klikk: megtekintés.");
  EXPECT_EQ(form1->DBGrid1->statusTip(), "Dupla klikk: aktuális tétel megtekintése.");
  EXPECT_FALSE(Model().flags(Model().index(0, 0)) & Qt::ItemIsEditable);
  // Painting the list read the rows on screen, not all of them.
  EXPECT_GT(Model().RowReads(), 0);
  EXPECT_LT(Model().RowReads(), 60);

  // The headwords of the collation's test list that are in the lexicon, in that order.
  const QStringList order = {"„Könyvet postán”",
                             "100%",
                             "ábécé (rég.: abc)",
                             "ábécéskönyv",
                             "akta",
                             "ÁKV",
                             "cukor",
                             "czukor",
                             "csak",
                             "olló",
                             "ötös",
                             "szó"};
  EXPECT_TRUE(Row(0).startsWith("„")) << Row(0).toStdString();
  int last = -1;
  for (int row = 0; row < Model().rowCount(); ++row) {
    const QString headword = Row(row);
    if (row > 0) {
      EXPECT_LE(CompareHeadwords(Row(row - 1), headword), 0) << row;
    }
    int at = order.indexOf(headword);
    if (at >= 0) {
      EXPECT_GT(at, last) << headword.toStdString();
      last = at;
    }
  }
  EXPECT_GE(last, 0);
}

TEST_F(BrowseTest, ViewerShowsTheCurrentRowAndLeavesTheGridOnTheLastRowShown) {
  form1->DBGrid1->setCurrentIndex(Model().index(10, 0));
  const QString tenth = Row(10), eleventh = Row(11), twelfth = Row(12);
  InViewer([&] {
    EXPECT_EQ(form2->windowTitle(), " Találat:");
    EXPECT_EQ(form2->size(), QSize(654, 586));
    EXPECT_EQ(form2->DBText1->text(), tenth);
    EXPECT_FALSE(form2->DBMemo1->toPlainText().isEmpty());
    EXPECT_TRUE(form2->DBMemo1->isReadOnly());
    TDBNavigator& navigator = *form2->DBNavigator2;
    const QStringList hints = {"Első rekord", "Előző rekord", "Következő rekord", "Utolsó rekord",
                               "Frissítés"};
    for (int i = 0; i < hints.size(); ++i) {
      QToolButton* button = navigator.Button(TDBNavigator::TNavigateBtn(i));
      EXPECT_EQ(button->toolTip(), hints[i]);
      EXPECT_EQ(button->statusTip(), hints[i] + " !");
    }
    QTest::mouseClick(navigator.Button(TDBNavigator::nbNext), Qt::LeftButton);
    EXPECT_EQ(form2->DBText1->text(), eleventh);
    EXPECT_EQ(CurrentRow(), 11);  // the grid follows the viewer
    QTest::mouseClick(navigator.Button(TDBNavigator::nbNext), Qt::LeftButton);
    QTest::mouseClick(navigator.Button(TDBNavigator::nbRefresh), Qt::LeftButton);
    EXPECT_EQ(form2->DBText1->text(), twelfth);
  });
  EXPECT_EQ(CurrentRow(), 12);
  EXPECT_EQ(Current(), twelfth);

  InViewer([&] {
    QTest::mouseClick(form2->DBNavigator2->Button(TDBNavigator::nbLast), Qt::LeftButton);
    EXPECT_FALSE(form2->DBNavigator2->Button(TDBNavigator::nbNext)->isEnabled());
  });
  EXPECT_EQ(CurrentRow(), 1524);
  EXPECT_EQ(Current(), Row(1524));
}

// The rows a search for Text must find, found independently of the engine: Text as a LIKE
// pattern inside "%…%", letter case ignored and accents kept, in headword or description.
int ExpectedCount(const std::vector<std::pair<QString, QString>>& entries, const QString& text) {
  QString pattern;
  for (QChar c : text) {
    pattern += c == '%' ? QString(".*") : c == '_' ? QString(".") : QRegularExpression::escape(c);
  }
  QRegularExpression like(
      "^.*" + pattern + ".*$",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  int count = 0;
  for (const auto& [headword, description] : entries)
    count += like.match(headword).hasMatch() || like.match(description).hasMatch();
  return count;
}

TEST_F(BrowseTest, SearchesFindWhatTheCollationMatchesAndShowTheCount) {
  const auto entries = Entries();
  struct Case {
    QString text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"könyv", true},      {"KÖNYV", true},   {"kódex", true},  {"kodex", false},
      {"d'Alembert", true}, {"O'Neil", false}, {"k_nyv", true},  {"nyom%gép", true},
      {"100%", true},       {"", true},        {"xqzwj", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    form1->PageControl1->setCurrentIndex(1);
    Search(c.text);
    const int expected = ExpectedCount(entries, c.text);
    EXPECT_EQ(expected > 0, c.found);
    EXPECT_EQ(form1->Label12->text(), QString::number(expected));
    EXPECT_EQ(Model().rowCount(), expected);
    EXPECT_EQ(form1->PageControl1->currentIndex(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (int row = 1; row < std::min(expected, 50); ++row) {
      EXPECT_LE(CompareHeadwords(Row(row - 1), Row(row)), 0);
    }
  }
  // A quote reaches the statement doubled. Nothing found: the viewer opens empty and its
  // navigator does nothing.
  Search("O'Neil");
  EXPECT_EQ(form1->BdxQuery1.SQL().Text(),
            "Select * FROM tbl_Data WHERE CIMSZO like '%O''Neil%' or LEIRAS like "
            "'%O''Neil%'ORDER By CIMSZO");
  InViewer([&] {
    EXPECT_TRUE(form2->DBText1->text().isEmpty());
    EXPECT_TRUE(form2->DBMemo1->toPlainText().isEmpty());
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(form2->DBNavigator2->Button(TDBNavigator::TNavigateBtn(i))->isEnabled()) << i;
    }
    QTest::mouseClick(form2->DBNavigator2->Button(TDBNavigator::nbRefresh), Qt::LeftButton);
    EXPECT_TRUE(form2->DBText1->text().isEmpty());
  });
  EXPECT_EQ(Model().rowCount(), 0);
  // Letter case is ignored, accents are not.
  Search("könyv");
  const QString lower = form1->Label12->text();
  Search("KÖNYV");
  EXPECT_EQ(form1->Label12->text(), lower);
  Search("konyv");
  EXPECT_NE(form1->Label12->text(), lower);
  EXPECT_TRUE(answerer.Shown.empty());
}

TEST_F(BrowseTest, ResetEnterKeyAndAFailedSearch) {
  Search("kódex");
  const QString found = form1->Label12->text();
  Reset();
  EXPECT_EQ(form1->Label12->text(), "1525");
  EXPECT_EQ(Model().rowCount(), 1525);
  EXPECT_TRUE(form1->Edit1->text().isEmpty());
  EXPECT_EQ(form1->PageControl1->currentIndex(), 0);
  EXPECT_EQ(form1->BdxQuery1.SQL().Text(), "Select * FROM tbl_Data ORDER By CIMSZO");

  // Enter in the search field searches as the button does.
  form1->PageControl1->setCurrentIndex(1);
  TypeText(form1->Edit1, "kódex");
  QTest::keyClick(form1->Edit1, Qt::Key_Return);
  WaitForSearch();
  EXPECT_EQ(form1->Label12->text(), found);
  EXPECT_EQ(form1->PageControl1->currentIndex(), 0);
  EXPECT_EQ(form1->BdxQuery1.SQL().Text(),
            "Select * FROM tbl_Data WHERE CIMSZO like '%kódex%' or LEIRAS like "
            "'%kódex%'ORDER By CIMSZO");

  // A search whose query cannot be opened (here: the database is gone) shows the error, puts
  // the wait cursor back, leaves the list empty and keeps the count and the page.
  form1->BdxDatabase1.Close();
  form1->BdxDatabase1.SetLocation((dir.Path() / "gone" / "Data.bdxd").string());
  form1->PageControl1->setCurrentIndex(1);
  Search("kódex");
  ASSERT_EQ(answerer.Shown.size(), 1u);
  EXPECT_FALSE(answerer.Shown[0].Text.isEmpty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form1->BdxQuery1.Active());
  EXPECT_EQ(Model().rowCount(), 0);
  EXPECT_EQ(form1->Label12->text(), found);
  EXPECT_EQ(form1->PageControl1->currentIndex(), 1);

  // The viewer on the closed query is empty.
  InViewer([&] {
    EXPECT_TRUE(form2->DBText1->text().isEmpty());
    EXPECT_TRUE(form2->DBMemo1->toPlainText().isEmpty());
  });
}

TEST_F(BrowseTest, ASearchThatTakesLongerFinishesInTheBackground) {
  form1->QueryWaitMs = 0;  // every search goes on in the background
  form1->PageControl1->setCurrentIndex(1);
  form1->Edit1->setText("kódex");
  QTest::mouseClick(form1->BitBtn1, Qt::LeftButton);
  if (form1->Searching()) {
    // Meanwhile the list is empty, the page and count unchanged, the cursor waiting, and
    // another click does nothing.
    EXPECT_EQ(Model().rowCount(), 0);
    EXPECT_EQ(form1->Label12->text(), "0");
    EXPECT_EQ(form1->PageControl1->currentIndex(), 1);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QTest::mouseClick(form1->BitBtn2, Qt::LeftButton);
  }
  WaitForSearch();
  EXPECT_GT(form1->Label12->text().toInt(), 0);
  EXPECT_EQ(Model().rowCount(), form1->Label12->text().toInt());
  EXPECT_EQ(form1->Edit1->text(), "kódex");  // the reset click was ignored
  EXPECT_EQ(form1->PageControl1->currentIndex(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // An error found in the background is shown the same way.
  const QString found = form1->Label12->text();
  form1->BdxDatabase1.Close();
  form1->BdxDatabase1.SetLocation((dir.Path() / "gone" / "Data.bdxd").string());
  form1->PageControl1->setCurrentIndex(1);
  Search("kódex");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.Shown.empty(); }, 5000));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(form1->Label12->text(), found);
  EXPECT_EQ(form1->PageControl1->currentIndex(), 1);

  // Leaving while a search runs waits for it, then closes and deletes the database file.
  form1->BdxDatabase1.SetLocation((dir.Path() / "Data.bdxd").string());
  form1->Edit1->setText("könyv");
  QTest::mouseClick(form1->BitBtn1, Qt::LeftButton);
  answerer.Answer(QMessageBox::Yes);
  EXPECT_TRUE(form1->close());
  EXPECT_FALSE(form1->Searching());
  EXPECT_FALSE(std::filesystem::exists(dir / "Data.bdxd"));
}

TEST_F(BrowseTest, TypingInTheGridFindsTheFirstHeadwordThatStartsSo) {
  form1->DBGrid1->setFocus();
  auto check = [&](const QString& typed) {
    SCOPED_TRACE(typed.toStdString());
    const int row = CurrentRow();
    ASSERT_GE(row, 0);
    EXPECT_TRUE(StartsWithHeadword(Row(row), typed)) << Row(row).toStdString();
    if (row > 0) {
      EXPECT_FALSE(StartsWithHeadword(Row(row - 1), typed));
    }
    EXPECT_EQ(Current(), Row(row));
  };
  QTest::keyClicks(form1->DBGrid1, "cs");
  check("cs");
  QTest::qWait(QApplication::keyboardInputInterval() + 50);
  TypeText(form1->DBGrid1, "KÖNYVT");
  check("könyvt");
  const int before = CurrentRow();
  QTest::qWait(QApplication::keyboardInputInterval() + 50);
  EXPECT_FALSE(form1->DBGrid1->FindHeadword("xqzw"));
  EXPECT_EQ(CurrentRow(), before);
  // Typing reads a few rows, not the list.
  EXPECT_LT(Model().RowReads(), 200);
}

TEST_F(BrowseTest, ViewerMarksWhatTheSearchFound) {
  Search("KÖNYV");
  form1->DBGrid1->setCurrentIndex(Model().index(0, 0));
  InViewer([&] {
    QList<QTextEdit::ExtraSelection> marks = form2->DBMemo1->extraSelections();
    const QString headword = form2->DBText1->Field()
                                 ? QString::fromStdU16String(form2->DBText1->Field()->AsString())
                                 : QString();
    EXPECT_TRUE(!marks.isEmpty() || headword.contains("könyv", Qt::CaseInsensitive));
    for (const QTextEdit::ExtraSelection& mark : marks)
      EXPECT_EQ(mark.cursor.selectedText().toLower(), "könyv");
  });
  // Marking follows the collation (accents count, letter case does not) and the wildcards:
  // a part between "%" is marked where it matches as a whole, "_" being one character.
  auto texts = [](const QString& text, const QString& searched) {
    QStringList found;
    for (const TTextMatch& m : FindSearchedText(text, searched))
      found << text.mid(m.Start, m.Length);
    return found;
  };
  const QString text = "Könyv, konyv és KÖNYVTÁR; kék nyúl";
  const std::vector<std::pair<QString, QStringList>> cases = {
      {"könyv", {"Könyv", "KÖNYV"}},
      {"k_nyv", {"Könyv", "konyv", "KÖNYV"}},
      {"_önyv", {"Könyv", "KÖNYV"}},
      {"könyv_", {"Könyv,", "KÖNYVT"}},
      {"kö__v", {"Könyv", "KÖNYV"}},
      {"nyv%tár", {"nyv", "nyv", "NYVTÁR"}},
      {"%kék%", {"kék"}},
      {"_", {}},
      {"%_%", {}},
      {"", {}},
      {"ÁR; K", {"ÁR; k"}},
  };
  for (const auto& [searched, marked] : cases)
    EXPECT_EQ(texts(text, searched), marked) << searched.toStdString();

  Reset();
  InViewer([&] { EXPECT_TRUE(form2->DBMemo1->extraSelections().isEmpty()); });
}

TEST_F(BrowseTest, PositionAndPageAreRememberedAndEveryControlIsNamed) {
  const std::vector<QWidget*> controls = {form1->GroupBox1,
                                          form1->Label13,
                                          form1->Label14,
                                          form1->Label17,
                                          form1->PageControl1,
                                          form1->DBGrid1,
                                          form1->Label10,
                                          form1->Edit1,
                                          form1->BitBtn1,
                                          form1->Panel1,
                                          form1->Label11,
                                          form1->Label12,
                                          form1->Panel2,
                                          form1->BitBtn2,
                                          form1->Label1,
                                          form1->Label2,
                                          form1->Label3,
                                          form1->Label4,
                                          form1->Label5,
                                          form1->Label6,
                                          form1->Label7,
                                          form1->Label8,
                                          form1->Label9,
                                          form1->Label15,
                                          form1->Label16,
                                          form1->StatusBar1,
                                          form1->StatusPanel(0),
                                          form1->StatusPanel(1),
                                          form2.get(),
                                          form2->DBText1,
                                          form2->DBMemo1,
                                          form2->DBNavigator2,
                                          form2->DBNavigator2->Button(TDBNavigator::nbFirst),
                                          form2->DBNavigator2->Button(TDBNavigator::nbRefresh),
                                          form2->Panel1,
                                          form2->Panel2,
                                          form2->Panel4,
                                          form1->TabSheet1,
                                          form1->TabSheet2,
                                          form1->TabSheet3,
                                          form3.get(),
                                          form3->Panel1,
                                          form3->BitBtn1,
                                          form3->Panel2,
                                          form3->Image1,
                                          form3->Label1};
  for (QWidget* control : controls) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
        << control->metaObject()->className();
  }

  form1->move(40, 30);
  const QPoint where = form1->pos();
  form1->PageControl1->setCurrentIndex(2);
  answerer.Answer(QMessageBox::Yes);
  ASSERT_TRUE(form1->close());
  DestroyWindows();
  CreateWindows();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form1->BdxQuery1.Active(); }, 5000));
  EXPECT_EQ(form1->pos(), where);
  EXPECT_EQ(form1->PageControl1->currentIndex(), 2);
}

}  // namespace
}  // namespace lapora
