// The main window as a user meets it: start-up writes and opens Data.bdxd in the current
// directory, the menu selects the pages, the clock runs, and both ways out ask first and
// delete the database file.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "LaporaWindows.h"

namespace lapora {
namespace {

QString Plain(const QString& caption) {
  return QString(caption).remove('&');
}

class MainWindowTest : public testing::LaporaWindowsTest {
 protected:
  // Creates the windows and waits until start-up is done.
  void Start() {
    CreateWindows();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started(); }, 5000));
  }
  void Stop() { DestroyWindows(); }
  bool started() const { return form1->BdxDatabase1.Connected() || form1->ExitRequested(); }
  std::string Database() const { return dir / "Data.bdxd"; }
};

TEST_F(MainWindowTest, StartUpWritesAndOpensTheDatabaseInTheCurrentDirectory) {
  std::ofstream(Database()) << "left over from an earlier run";
  Start();
  // The left-over file was replaced by the lexicon, which is open with all its entries.
  EXPECT_TRUE(answerer.Shown.empty());
  EXPECT_EQ(form1->BdxQuery1.RecordCount(), 1525);
  EXPECT_EQ(form1->v_prdir, QString::fromStdString(dir.Path().string()));
  EXPECT_TRUE(form1->BdxDatabase1.Connected());
  EXPECT_EQ(form1->BdxDatabase1.DatabaseType(), brindex::bdxdataset::dbtSingleFile);
  EXPECT_TRUE(form1->BdxQuery1.Active());
  EXPECT_EQ(form1->Label12->text(), "0");
  EXPECT_TRUE(form1->Edit1->text().isEmpty());
  EXPECT_EQ(form1->PageControl1->currentIndex(), 0);
  EXPECT_FALSE(form1->v_hird[7].Title.isEmpty());
}

TEST_F(MainWindowTest, MenuSelectsPagesAndCarriesItsHints) {
  Start();
  struct Item {
    QAction* action;
    QString caption, hint;
    int page;
  };
  const std::vector<Item> items = {
      {form1->Keress1, "Keresés", "Adatok keresése !", 1},
      {form1->Bemutatkozs1, "Bemutatkozás", "Névjegy !", 2},
      {form1->Lexikon1, "Lexikon", "Adatok megtekintése !", 0},
  };
  for (const Item& item : items) {
    EXPECT_EQ(item.action->text(), item.caption);
    EXPECT_EQ(item.action->statusTip(), item.hint);
    item.action->trigger();
    EXPECT_EQ(form1->PageControl1->currentIndex(), item.page);
  }
  EXPECT_EQ(form1->Kilps1->statusTip(), "Program hasznáéatának befejezése !");
  EXPECT_TRUE(form1->N1->isSeparator());
  EXPECT_EQ(form1->windowTitle(), "Lapora:");
  for (int page = 0; page < 3; ++page) {
    EXPECT_EQ(form1->PageControl1->tabText(page),
              QStringList({"Lexikon", "Keresés", "Bemutatkozás"})[page]);
  }
}

TEST_F(MainWindowTest, ClockAdvancesEverySecond) {
  Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form1->StatusPanel(1)->text().isEmpty(); }, 2000));
  QString first = form1->StatusPanel(1)->text();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form1->StatusPanel(1)->text() != first; }, 2500));
}

TEST_F(MainWindowTest, NoKeepsTheWindow) {
  Start();
  answerer.Answer(QMessageBox::No);
  EXPECT_FALSE(form1->close());
  EXPECT_TRUE(form1->isVisible());
  EXPECT_EQ(form1->StatusPanel(0)->text(), "Program használatásan befejezése ?");
  ASSERT_EQ(answerer.Shown.size(), 1u);
  EXPECT_EQ(answerer.Shown[0].Title, "Figyelem:");
  EXPECT_EQ(answerer.Shown[0].Text, "Biztosan be kívánja fejezni a program használatát ?");
  QStringList buttons;
  for (const QString& button : answerer.Shown[0].Buttons) buttons << Plain(button);
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"Igen", "Nem"}));

  answerer.Answer(QMessageBox::No);
  form1->Kilps1->trigger();
  EXPECT_TRUE(form1->StatusPanel(0)->text().isEmpty());
  EXPECT_TRUE(std::filesystem::exists(Database()));
}

TEST_F(MainWindowTest, EitherWayOutDeletesTheDatabase) {
  Start();
  answerer.Answer(QMessageBox::Yes);
  EXPECT_TRUE(form1->close());
  EXPECT_FALSE(std::filesystem::exists(Database()));
  EXPECT_FALSE(form1->BdxDatabase1.Connected());

  Stop();
  Start();
  answerer.Answer(QMessageBox::Yes);
  form1->Kilps1->trigger();
  EXPECT_TRUE(form1->ExitRequested());
  EXPECT_FALSE(std::filesystem::exists(Database()));
  EXPECT_TRUE(form1->StatusPanel(0)->text().isEmpty());
}

TEST_F(MainWindowTest, FailedStartUpStepsShowTheirMessagesAndEndTheProgram) {
  // Data.bdxd cannot be written when a directory of that name is in the way; the directory
  // then opens as an empty directory database, which has no tbl_Data to query.
  std::filesystem::create_directory(Database());
  Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.Shown.size() >= 2; }, 2000));
  EXPECT_EQ(answerer.Shown[0].Text, "Hiba történt - 2 !");
  EXPECT_EQ(answerer.Shown[1].Text, "Lekérdezés nem hajtható végre !");
  EXPECT_EQ(answerer.Shown[0].Title, "Lapora");
  EXPECT_EQ(answerer.Shown[0].Buttons, QStringList({"OK"}));
  EXPECT_TRUE(form1->ExitRequested());
  EXPECT_FALSE(form1->BdxQuery1.Active());
}

TEST_F(MainWindowTest, MissingResourceGivesEveryFollowingStepsMessage) {
  // Without the resource nothing is written, so the file is not found either; the later
  // steps still run and fail in turn.
  form1 = std::make_unique<TForm1>();
  form1->SettingsFile = QString::fromStdString(dir / "Lapora.ini");
  form1->DatabaseSource = QString::fromStdString(dir / "no-such-resource");
  form1->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.Shown.size() >= 4; }, 5000));
  QTest::qWait(50);
  // The database without a location is the current directory, which connects but holds no
  // tbl_Data.
  QStringList texts;
  for (const auto& shown : answerer.Shown) texts << shown.Text;
  EXPECT_EQ(texts,
            QStringList({"Hiba történt - 1 !", "Hiba történt - 2 !",
                         "Nem található az adatállomány !", "Lekérdezés nem hajtható végre !"}));
  EXPECT_TRUE(form1->ExitRequested());
  EXPECT_FALSE(form1->BdxQuery1.Active());
  EXPECT_FALSE(std::filesystem::exists(Database()));
}

TEST_F(MainWindowTest, DamagedDatabaseFileGivesTheConnectMessage) {
  // The lexicon as a container whose header claims far more tiles than the file has.
  QFile resource(":/Resource_1");
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  QByteArray bytes = resource.readAll();
  bytes.replace(12, 4, QByteArray("\xF0\xFF\xFF\x7F", 4));
  const std::string damaged = dir / "damaged.bin";
  std::ofstream(damaged, std::ios::binary).write(bytes.constData(), bytes.size());

  form1 = std::make_unique<TForm1>();
  form1->DatabaseSource = QString::fromStdString(damaged);
  form1->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.Shown.size() >= 2; }, 5000));
  EXPECT_EQ(answerer.Shown[0].Text, "Adatállomány nem nyitható meg !");
  EXPECT_EQ(answerer.Shown[1].Text, "Lekérdezés nem hajtható végre !");
  EXPECT_TRUE(form1->ExitRequested());
  EXPECT_FALSE(form1->BdxDatabase1.Connected());
  EXPECT_FALSE(form1->BdxQuery1.Active());
}

}  // namespace
}  // namespace lapora
