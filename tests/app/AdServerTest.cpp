// The advertisement server side against a real MariaDB: the filter text, which rows are
// candidates when, the draw and its no-repeat rule, the advertisement read from the current
// row, and the counters, also when two programs count at once.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <set>

#include "AdServer.h"
#include "AdTestServer.h"

namespace lapora {
namespace {

using testing::TAdTestServer;

QDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

class AdServerTest : public ::testing::Test {
 protected:
  // settings is declared before server, so it is set up first; server is built from a fresh test
  // database's settings.
  AdServerTest() : settings(TAdTestServer::NewDatabase()), server(settings) {}

  // The keys of the candidates, in order.
  std::vector<int> Candidates(int kind, const QDateTime& moment) {
    // Candidates lists the first n rows from the top after filtering, using the AZON of each. The
    // order is the order the server's table gives.
    int n = server.ApplyFilter(kind, moment);
    std::vector<int> keys;
    server.tbl_Hdetes_sum.First();
    for (int i = 0; i < n; ++i) {
      keys.push_back(server.tbl_Hdetes_sum.FieldByName("AZON").toInt());
      server.tbl_Hdetes_sum.MoveBy(1);
    }
    return keys;
  }
  int Counter(const char* column, int key) {
    // Counters are read straight from the database, not from the server's tables, so they show
    // what was stored.
    return TAdTestServer::Value(
               settings,
               QString("SELECT %1 FROM tbl_Hdetes_sum WHERE AZON = %2").arg(column).arg(key))
        .toInt();
  }
  // Leaves only the given box advertisements with clicks to deliver.
  void KeepBoxAds(const QString& keys) {
    // keys is spliced into the SQL as given, for example "4, 11".
    TAdTestServer::Exec(settings,
                        "UPDATE tbl_Hdetes_sum SET HATRALEVOKLIKK = 0 WHERE TIP = 1 "
                        "AND AZON NOT IN (" +
                            keys + ")");
  }

  TAdSettings settings;
  TAdServer server;
};

TEST(AdFilterTextTest, ReadsAsTheCampaignTablesExpect) {
  QLocale hungarian(QLocale::Hungarian, QLocale::Hungary);
  // Seconds are dropped, so 21:05:40 reads as '21:05'. 30 November 2018 is a Friday, so the
  // weekday column is PENTEK, and box ads are TIP = 1.
  EXPECT_EQ(AdFilterText(kBoxAd, At(2018, 11, 30, 21, 5, 40), hungarian),
            "(DATKEZD <= '2018.11.30') and (DATVEG >= '2018.11.30') and "
            "(NAPIMEGJKEZDTIME <= '21:05') and (NAPIMEGJVEGETIME >='21:05') and (TIP = 1) and "
            "(PENTEK = true) and (HATRALEVOKLIKK > 0)");
  // 4 January 2026 is a Sunday, hence VASARNAP; pop-ups are TIP = 3, and 7:08:09 becomes '07:08'
  // with leading zeros.
  EXPECT_TRUE(AdFilterText(kPopupAd, At(2026, 1, 4, 7, 8, 9), hungarian)
                  .endsWith("(NAPIMEGJKEZDTIME <= '07:08') and (NAPIMEGJVEGETIME >='07:08') and "
                            "(TIP = 3) and (VASARNAP = true) and (HATRALEVOKLIKK > 0)"));
}

TEST(AdFilterTextTest, PopupIsDueAfterThreeWholeMinutesAlsoAcrossMidnight) {
  QLocale locale(QLocale::Hungarian, QLocale::Hungary);
  auto last = [&](int h, int m, int s) {
    return locale.toString(QTime(h, m, s), QLocale::LongFormat);
  };
  // The last time is given as long-format locale text. 10:00:00 to 10:02:59 is 179 seconds, so not
  // due; 180 seconds is due.
  EXPECT_FALSE(PopupDue(last(10, 0, 0), QTime(10, 2, 59), locale));
  EXPECT_TRUE(PopupDue(last(10, 0, 0), QTime(10, 3, 0), locale));
  EXPECT_FALSE(PopupDue(last(10, 3, 0), QTime(10, 0, 1), locale));  // an absolute difference
  // The difference is taken without wrapping round midnight: 23:59 to 00:01 counts as 23 h 58 min,
  // not two minutes.
  EXPECT_TRUE(PopupDue(last(23, 59, 0), QTime(0, 1, 0), locale));   // 23 h 58 min
  EXPECT_TRUE(PopupDue("", QTime(12, 0), locale));                  // unreadable: midnight
}

TEST_F(AdServerTest, CandidatesFollowDateTimeWindowWeekdayAndClicksLeft) {
  ASSERT_TRUE(server.CheckAdServer());
  struct Case {
    int kind;
    QDateTime moment;
    std::vector<int> keys;
  };
  const Case cases[] = {
      // Friday 30 November 2018: the November fair and the Friday evening hour.
      {kBoxAd, At(2018, 11, 30, 21, 5, 40), {1, 2, 3, 4, 12, 16}},
      {kBoxAd, At(2018, 11, 30, 22, 0, 59), {1, 2, 3, 4, 12, 16}},  // to the minute
      {kBoxAd, At(2018, 11, 30, 22, 1), {1, 2, 3, 4, 12}},
      {kBoxAd, At(2018, 11, 30, 20, 59), {1, 2, 3, 4, 12}},
      {kBoxAd, At(2018, 12, 1, 21, 5), {1, 2, 3, 4}},
      // 2 June 2025 is a Monday, 7 June a Saturday.
      {kBoxAd, At(2025, 6, 2, 8, 0), {1, 2, 3, 4, 11}},
      {kBoxAd, At(2025, 6, 2, 18, 1), {1, 2, 3, 4}},
      {kBoxAd, At(2025, 6, 7, 10, 0), {1, 2, 3, 4}},
      {kBoxAd, At(2025, 6, 7, 19, 30), {1, 2, 3, 4, 14}},
      {kBoxAd, At(2090, 3, 1, 0, 0), {1, 2, 3, 4, 13}},
      {kPopupAd, At(2025, 6, 2, 10, 0), {5, 6, 21}},
      {kPopupAd, At(2018, 6, 2, 10, 0), {5, 6, 22}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Candidates(c.kind, c.moment), c.keys)
        << c.kind << " " << c.moment.toString().toStdString();
  }
}

TEST_F(AdServerTest, DrawsEveryCandidateAndNeverTheSamePositionTwiceFromThree) {
  ASSERT_TRUE(server.CheckAdServer());
  const QDateTime moment = At(2025, 6, 7, 10, 0);
  // Each round resets every row to 100 clicks left, then leaves box ads only for the given keys. n
  // is their count: one more than the commas.
  for (const QString& keep : {QString("1"), QString("1, 2"), QString("1, 2, 3")}) {
    SCOPED_TRACE(keep.toStdString());
    TAdTestServer::Exec(settings, "UPDATE tbl_Hdetes_sum SET HATRALEVOKLIKK = 100");
    KeepBoxAds(keep);
    int n = server.ApplyFilter(kBoxAd, moment);
    ASSERT_EQ(n, keep.count(',') + 1);
    std::set<int> seen;
    bool repeated = false;
    for (int draw = 0; draw < 60; ++draw) {
      // The previous pick is saved before DrawRow, which sets AdPick and LastAdPick to the same
      // position.
      int last = server.LastAdPick;
      server.DrawRow();
      ASSERT_GE(server.AdPick, 1);
      ASSERT_LE(server.AdPick, n);
      EXPECT_EQ(server.LastAdPick, server.AdPick);
      // Keys 1..3 stand at positions 1..3: the current row is the drawn position.
      EXPECT_EQ(server.tbl_Hdetes_sum.FieldByName("AZON").toInt(), server.AdPick);
      repeated |= draw > 0 && server.AdPick == last;
      seen.insert(server.AdPick);
    }
    EXPECT_EQ(int(seen.size()), n);
    // With one candidate every draw repeats, with two a repeat in 60 draws is all but certain, and
    // with three none may occur.
    EXPECT_EQ(repeated, n < 3);  // two candidates repeat within 60 draws (all but surely)
  }
}

TEST_F(AdServerTest, ReadsTheAdvertisementOfTheCurrentRow) {
  ASSERT_TRUE(server.CheckAdServer());
  KeepBoxAds("4, 11");
  ASSERT_EQ(server.ApplyFilter(kBoxAd, At(2025, 6, 2, 9, 0)), 2);
  // First selects key 4; MoveBy(1) then selects key 11, the campaign row.
  server.tbl_Hdetes_sum.First();
  TAdRow house = server.CurrentAd();
  EXPECT_EQ(house.Key.toInt(), 4);
  EXPECT_EQ(house.Title, "Írjon nekünk!");
  EXPECT_EQ(house.Text, "Hiányzó címszót talált?  Javaslatait szívesen fogadjuk.");
  EXPECT_EQ(house.Link, "mailto:lapora@example.org");
  server.tbl_Hdetes_sum.MoveBy(1);
  TAdRow campaign = server.CurrentAd();
  EXPECT_EQ(campaign.Title, "Papírmalom Kiadó – őszi újdonságok");
  EXPECT_EQ(campaign.Text, "Kézzel merített papír, bibliofil kiadások, kötészeti műhely.");
  EXPECT_TRUE(campaign.ShowAddress);
  EXPECT_FALSE(campaign.ShowPhone);
  EXPECT_TRUE(campaign.ShowEmail);
  EXPECT_TRUE(campaign.Picture.isEmpty());

  // After the pop-up filter, the current row is the first candidate, key 5.
  ASSERT_EQ(server.ApplyFilter(kPopupAd, At(2025, 6, 2, 9, 0)), 3);
  TAdRow popup = server.CurrentAd();
  EXPECT_EQ(popup.Key.toInt(), 5);
  EXPECT_TRUE(popup.Picture.startsWith("\xFF\xD8"));  // a JPEG
}

TEST_F(AdServerTest, CountsInTheServerAndAnAdWithoutClicksLeftIsNoLongerACandidate) {
  ASSERT_TRUE(server.CheckAdServer());
  server.CountDisplay(21);
  server.CountDisplay(21);
  EXPECT_EQ(Counter("MEGJELENITVE", 21), 2);
  // Someone else changes the row meanwhile: the count adds to what the server holds.
  TAdTestServer::Exec(settings, "UPDATE tbl_Hdetes_sum SET MEGJELENITVE = 10 WHERE AZON = 21");
  server.CountDisplay(21);
  // The count of 11 after the outside change to 10 shows that the increment is applied to the
  // stored value, not to a copy the server held.
  EXPECT_EQ(Counter("MEGJELENITVE", 21), 11);

  const QDateTime moment = At(2025, 6, 2, 10, 0);
  EXPECT_EQ(Candidates(kPopupAd, moment), (std::vector<int>{5, 6, 21}));
  server.CountClick(21);
  EXPECT_EQ(Counter("KLIKKELVE", 21), 1);
  // Clicks left went from 2 to 1, so after the second click they reach 0 and key 21 fails the
  // HATRALEVOKLIKK > 0 filter.
  EXPECT_EQ(Counter("HATRALEVOKLIKK", 21), 1);
  EXPECT_EQ(Candidates(kPopupAd, moment), (std::vector<int>{5, 6, 21}));
  server.CountClick(21);
  EXPECT_EQ(Counter("KLIKKELVE", 21), 2);
  EXPECT_EQ(Counter("HATRALEVOKLIKK", 21), 0);
  EXPECT_EQ(Candidates(kPopupAd, moment), (std::vector<int>{5, 6}));

  EXPECT_THROW(server.CountDisplay(999), std::exception);  // no such advertisement
}

TEST_F(AdServerTest, TwoProgramsCountingAtOnceLoseNoCount) {
  constexpr int kDisplays = 150, kClicks = 100;
  std::vector<std::unique_ptr<QProcess>> programs;
  for (int i = 0; i < 2; ++i) {
    auto program = std::make_unique<QProcess>();
    program->start(AD_COUNT_HELPER,
                   {settings.Host, QString::number(settings.Port), settings.Database, settings.User,
                    settings.Password, "1", QString::number(kDisplays), QString::number(kClicks)});
    // Each helper must write output within 30 seconds before both are sent "go", so their counting
    // overlaps.
    ASSERT_TRUE(program->waitForReadyRead(30000)) << program->readAllStandardError().toStdString();
    programs.push_back(std::move(program));
  }
  for (auto& program : programs) program->write("go\n");
  for (auto& program : programs) {
    ASSERT_TRUE(program->waitForFinished(60000));
    EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
  }
  EXPECT_EQ(Counter("MEGJELENITVE", 1), 2 * kDisplays);
  EXPECT_EQ(Counter("KLIKKELVE", 1), 2 * kClicks);
  // Clicks left must fall by exactly the 200 clicks of both programs; a lost update would leave a
  // higher value.
  EXPECT_EQ(Counter("HATRALEVOKLIKK", 1), 1000000 - 2 * kClicks);
}

TEST_F(AdServerTest, DetailFollowsTheMasterRowAndTablesCloseWithTheConnection) {
  ASSERT_TRUE(server.CheckAdServer());
  server.tbl_Hdetes_sum.SetFiltered(false);
  server.tbl_Hdetes_sum.Refresh();
  // Unfiltered, the table holds all 14 rows, and tbl_Hdetes follows the current master row.
  EXPECT_EQ(server.tbl_Hdetes_sum.RecordCount(), 14);
  server.tbl_Hdetes_sum.First();
  EXPECT_EQ(server.tbl_Hdetes.FieldByName("CIM").toString(), "Lapora – a könyv és a könyvszakma kislexikona");
  EXPECT_EQ(server.tbl_Hdetes_sum.MoveBy(5), 5);
  EXPECT_EQ(server.tbl_Hdetes.FieldByName("AZON").toInt(), 6);
  EXPECT_EQ(server.tbl_Hdetes.RecordCount(), 1);
  // MoveBy returns the steps actually taken: from row 6 the last row, 14, is 8 steps on, and from
  // there row 1 is 13 steps back.
  EXPECT_EQ(server.tbl_Hdetes_sum.MoveBy(100), 8);  // stops at the last row
  EXPECT_EQ(server.tbl_Hdetes.FieldByName("AZON").toInt(), 22);
  EXPECT_EQ(server.tbl_Hdetes_sum.MoveBy(-100), -13);
  EXPECT_THROW(server.tbl_Hdetes.FieldByName("NOSUCH"), std::exception);

  // Disconnecting closes both tables, so Refresh throws until CheckAdServer connects again.
  server.UniConnection1.Disconnect();
  EXPECT_FALSE(server.tbl_Hdetes_sum.Active());
  EXPECT_FALSE(server.tbl_Hdetes.Active());
  EXPECT_THROW(server.tbl_Hdetes_sum.Refresh(), std::exception);
  EXPECT_TRUE(server.CheckAdServer());  // opens again
}

TEST(AdSettingsTest, ReadsTheSettingsFileWithDefaultsForWhatIsMissing) {
  QTemporaryDir dir;
  QString file = dir.filePath("Lapora.ini");
  // A missing file gives defaults: port 3306, probe port 80, no probe host, and not configured.
  TAdSettings none = TAdSettings::Load(file);
  EXPECT_FALSE(none.Configured());
  EXPECT_EQ(none.Port, 3306);
  EXPECT_EQ(none.Database, "lapora_ads");
  EXPECT_TRUE(none.ProbeHost.isEmpty());
  EXPECT_EQ(none.ProbePort, 80);

  TAdSettings settings;
  settings.Host = "ads.example.org";
  settings.Password = "secret";
  settings.ProbeHost = "www.example.org";
  settings.ProbePort = 8080;
  // Only host, password and probe are set, so the port and the user read back as their defaults.
  settings.Save(file);
  TAdSettings read = TAdSettings::Load(file);
  EXPECT_TRUE(read.Configured());
  EXPECT_EQ(read.Host, "ads.example.org");
  EXPECT_EQ(read.Port, 3306);
  EXPECT_EQ(read.User, "lapora");
  EXPECT_EQ(read.Password, "secret");
  EXPECT_EQ(read.ProbeHost, "www.example.org");
  EXPECT_EQ(read.ProbePort, 8080);
}

}  // namespace
}  // namespace lapora
