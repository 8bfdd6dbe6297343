// The advertisement box and the pop-up as a user meets them, against a real MariaDB: server
// advertisements with their counters, the pop-up with its picture, link and next button,
// and every way of being offline: built-in advertisements, no message, no frozen window.
#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <set>

#include "AdService.h"
#include "AdTestServer.h"
#include "LaporaWindows.h"
#include "TcpProxy.h"
#include "VclStyle.h"

namespace lapora {
namespace {

using testing::TAdTestServer;

// Records the links the program asks the desktop to open, instead of opening them.
class LinkRecorder : public QObject {
  Q_OBJECT
 public:
  LinkRecorder() {
    for (const char* scheme : {"http", "https", "mailto"}) {
      QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
  }
  ~LinkRecorder() override {
    for (const char* scheme : {"http", "https", "mailto"})
      QDesktopServices::unsetUrlHandler(scheme);
  }
  QStringList Opened;

 public slots:
  void Open(const QUrl& url) { Opened << url.toString(); }
};

class AdvertisementTest : public testing::LaporaWindowsTest {
 protected:
  // Starts the windows as the program does and waits for the first rotation to end.
  void Start(const TAdSettings& settings) {
    CreateWindows(settings);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form1->BdxDatabase1.Connected() && Idle() && !Box().isEmpty(); }, 20000));
  }
  bool Idle() const { return form1->AdService().Pending() == 0; }
  QString Box() const { return form1->Label13->text(); }
  void WaitIdle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, 20000));
  }
  void Rotate() {
    form1->RotateAdBox();
    WaitIdle();
  }
  bool ShowsHouseAd() const {
    for (const THouseAd& ad : form1->v_hird) {
      if (ad.Title == Box() && ad.Description == form1->Label14->text() &&
          ad.Link == form1->Label17->text()) {
        return true;
      }
    }
    return false;
  }
  int Counter(const TAdSettings& settings, const char* column, const QVariant& key) {
    return TAdTestServer::Value(
               settings,
               QString("SELECT %1 FROM tbl_Hdetes_sum WHERE AZON = %2").arg(column, key.toString()))
        .toInt();
  }
  // Makes one box advertisement the only one, shown at any moment.
  static void OnlyBoxAd(const TAdSettings& settings, int key) {
    TAdTestServer::Exec(settings, QString("UPDATE tbl_Hdetes_sum SET HATRALEVOKLIKK = 0 WHERE "
                                          "TIP = 1 AND AZON <> %1")
                                      .arg(key));
    TAdTestServer::Exec(settings, QString("UPDATE tbl_Hdetes_sum SET DATKEZD = '2000-01-01', "
                                          "DATVEG = '2099-12-31', NAPIMEGJKEZDTIME = '00:00:00', "
                                          "NAPIMEGJVEGETIME = '23:59:59', VASARNAP = 1, HETFO = 1, "
                                          "KEDD = 1, SZERDA = 1, CSUTORTOK = 1, PENTEK = 1, "
                                          "SZOMBAT = 1, HATRALEVOKLIKK = 100 WHERE AZON = %1")
                                      .arg(key));
  }
  // Shows the pop-up as the rotation does and waits until it shows its advertisement.
  void ShowPopup() {
    form1->ShowPopupAd();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form3->isVisible() && Idle(); }, 20000));
  }

  LinkRecorder links;
};

TEST_F(AdvertisementTest, BoxShowsAServerAdvertisementAndCountsItsDisplays) {
  TAdSettings settings = TAdTestServer::NewDatabase();
  OnlyBoxAd(settings, 11);
  Start(settings);
  EXPECT_TRUE(form1->v_conn);
  EXPECT_TRUE(form1->GroupBox1->isVisible());
  EXPECT_EQ(Box(), "Papírmalom Kiadó – őszi újdonságok");
  EXPECT_EQ(form1->Label14->text(), "Kézzel merített papír, bibliofil kiadások, kötészeti műhely.");
  EXPECT_EQ(form1->Label17->text(), "https://papirmalom.example.org");
  // The about page's contact lines follow the advertisement's switches.
  EXPECT_FALSE(form1->Label3->isHidden());
  EXPECT_TRUE(form1->Label4->isHidden());
  EXPECT_FALSE(form1->Label5->isHidden());
  EXPECT_EQ(Counter(settings, "MEGJELENITVE", 11), 1);
  Rotate();
  Rotate();
  EXPECT_EQ(Counter(settings, "MEGJELENITVE", 11), 3);
  EXPECT_EQ(Counter(settings, "KLIKKELVE", 11), 0);  // box clicks are not counted

  EXPECT_TRUE(form1->Timer2->isActive());
  EXPECT_EQ(form1->Timer2->interval(), 14000);

  // A label opens the advertisement's link, the frame around them the maker's home page.
  QTest::mouseClick(form1->Label14, Qt::LeftButton);
  EXPECT_EQ(links.Opened, QStringList({"https://papirmalom.example.org"}));
  QTest::mouseClick(form1->GroupBox1, Qt::LeftButton, {}, QPoint(600, 88));
  EXPECT_EQ(links.Opened.value(1), form1->Label6->text());
  EXPECT_TRUE(answerer.Shown.empty());

  // Leaving the program closes the tables and the connection.
  auto connections = [&] {
    return TAdTestServer::Value(settings,
                                "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                "WHERE DB = DATABASE() AND ID <> CONNECTION_ID()")
        .toInt();
  };
  // The server drops a connection its client closed a moment later: wait for the count to
  // settle on the program's one connection.
  EXPECT_TRUE(QTest::qWaitFor([&] { return connections() == 1; }, 5000)) << connections();
  answerer.Answer(QMessageBox::Yes);
  form1->Kilps1->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return connections() == 0; }, 5000));
}

TEST_F(AdvertisementTest, PopupShowsItsPictureAndCountsClicksForItsOwnAdvertisement) {
  TAdSettings settings = TAdTestServer::NewDatabase();
  OnlyBoxAd(settings, 1);
  Start(settings);
  ShowPopup();
  int key = form3->Ad.Key.toInt();
  ASSERT_TRUE(key == 5 || key == 6 || key == 21) << key;
  EXPECT_EQ(form3->windowTitle(), "Hirdetés:");
  EXPECT_EQ(form3->BitBtn1->text(), "Következő hirdetés");
  EXPECT_EQ(form3->Label1->text(),
            TAdTestServer::Value(settings,
                                 QString("SELECT LINK FROM tbl_Hdetes WHERE AZON = %1").arg(key))
                .toString());
  EXPECT_FALSE(form3->Image1->pixmap().isNull());
  EXPECT_EQ(Counter(settings, "MEGJELENITVE", key), 1);

  // "Következő hirdetés" shows another one: never the same position twice from three.
  form3->BitBtn1->click();
  WaitIdle();
  int next = form3->Ad.Key.toInt();
  EXPECT_NE(next, key);
  EXPECT_EQ(Counter(settings, "MEGJELENITVE", next), 1);
  EXPECT_EQ(form3->Label1->text(),
            TAdTestServer::Value(settings,
                                 QString("SELECT LINK FROM tbl_Hdetes WHERE AZON = %1").arg(next))
                .toString());

  // The box rotates meanwhile and moves the tables' current row to a box advertisement;
  // the click still counts for the pop-up's advertisement.
  Rotate();
  EXPECT_EQ(Box(), "Lapora – a könyv és a könyvszakma kislexikona");
  QTest::mouseClick(form3->Image1, Qt::LeftButton);
  WaitIdle();
  EXPECT_EQ(Counter(settings, "KLIKKELVE", next), 1);
  EXPECT_EQ(Counter(settings, "KLIKKELVE", 1), 0);
  EXPECT_EQ(links.Opened, QStringList({form3->Label1->text()}));
  EXPECT_TRUE(form3->isVisible());
  EXPECT_TRUE(answerer.Shown.empty());
  form3->close();
}

TEST_F(AdvertisementTest, RotationShowsThePopupOnlyWhenItsTimeHasCome) {
  TAdSettings settings = TAdTestServer::NewDatabase();
  Start(settings);
  EXPECT_FALSE(form3->isVisible());  // just started: not yet
  LastPopupTime = QLocale().toString(QTime::currentTime().addSecs(-200), QLocale::LongFormat);
  form1->RotateAdBox();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form3->isVisible(); }, 20000));
  EXPECT_FALSE(form3->Image1->pixmap().isNull());
  // The box keeps rotating while the pop-up is open, and does not open a second one.
  QString stale = QLocale().toString(QTime::currentTime().addSecs(-200), QLocale::LongFormat);
  LastPopupTime = stale;
  Rotate();
  EXPECT_NE(LastPopupTime, stale);
  EXPECT_TRUE(form3->isVisible());
  form3->close();
  WaitIdle();
  EXPECT_TRUE(answerer.Shown.empty());
}

TEST_F(AdvertisementTest, OfflineTheBoxShowsBuiltInAdvertisementsWithoutAMessage) {
  TAdSettings reachable = TAdTestServer::NewDatabase();
  TAdSettings unreachable;
  unreachable.Host = "127.0.0.1";
  unreachable.Port = testing::FreePort();
  unreachable.ProbeHost = "127.0.0.1";
  unreachable.ProbePort = unreachable.Port;
  TAdSettings wrongPassword = reachable;
  wrongPassword.Password = "not the password";
  TAdSettings noProbe = unreachable;
  noProbe.ProbeHost.clear();
  const std::pair<const char*, TAdSettings> cases[] = {
      {"nothing configured", TAdSettings()},
      {"unreachable host", unreachable},
      {"no probe, server down", noProbe},
      {"wrong password", wrongPassword},
  };
  for (const auto& [name, settings] : cases) {
    SCOPED_TRACE(name);
    Start(settings);
    EXPECT_FALSE(form1->v_conn);
    EXPECT_TRUE(ShowsHouseAd());
    EXPECT_TRUE(form1->GroupBox1->isVisible());
    std::set<QString> titles;
    for (int i = 0; i < 40; ++i) {
      Rotate();
      EXPECT_TRUE(ShowsHouseAd());
      titles.insert(Box());
    }
    EXPECT_GE(titles.size(), 4u);
    // "Következő hirdetés" after the server became unusable hides the box.
    form1->CheckAdServerAndBox();
    WaitIdle();
    EXPECT_FALSE(form1->GroupBox1->isVisible());
    EXPECT_TRUE(answerer.Shown.empty());
    DestroyWindows();
  }
}

TEST_F(AdvertisementTest, ServerGoneWhileRunningFallsBackAndComesBack) {
  TAdSettings settings = TAdTestServer::NewDatabase();
  OnlyBoxAd(settings, 11);
  auto proxy = std::make_unique<testing::TTcpProxy>(settings.Port);
  settings.Port = settings.ProbePort = proxy->Port();
  Start(settings);
  EXPECT_EQ(Box(), "Papírmalom Kiadó – őszi újdonságok");

  proxy->Stop();
  Rotate();
  EXPECT_FALSE(form1->v_conn);
  EXPECT_TRUE(ShowsHouseAd());

  proxy->Resume();
  Rotate();
  EXPECT_TRUE(form1->v_conn);
  EXPECT_EQ(Box(), "Papírmalom Kiadó – őszi újdonságok");
  EXPECT_TRUE(answerer.Shown.empty());
}

TEST_F(AdvertisementTest, ASilentServerDoesNotFreezeTheWindow) {
  testing::TTcpProxy silent(TAdTestServer::Port());
  silent.Silence();
  TAdSettings settings;
  settings.Host = "127.0.0.1";
  settings.Port = silent.Port();
  settings.ProbeHost = "127.0.0.1";
  settings.ProbePort = silent.Port();
  settings.User = "lapora";
  settings.Password = "lapora-test";

  // The event loop keeps turning while the connect waits for the server's greeting. Gaps
  // are counted from the end of start-up's own work (writing and opening the database),
  // which runs before the connect begins.
  QElapsedTimer clock;
  qint64 longestGap = 0, last = 0;
  bool opened = false;
  QTimer ticker;
  ticker.setInterval(20);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (opened) longestGap = std::max(longestGap, clock.elapsed() - last);
    opened = form1 && form1->BdxQuery1.Active();
    last = clock.elapsed();
  });
  clock.start();
  ticker.start();
  Start(settings);
  EXPECT_GE(clock.elapsed(), 1500);  // the connect did wait for its time-out
  // A connect that blocked the loop would leave one gap as long as its whole wait; the
  // bound leaves room for a loaded machine's scheduling.
  EXPECT_LT(longestGap, 1000);
  EXPECT_FALSE(form1->v_conn);
  EXPECT_TRUE(ShowsHouseAd());
  EXPECT_TRUE(answerer.Shown.empty());
}

TEST_F(AdvertisementTest, APictureThatIsNotAJpegGoesToTheErrorHandler) {
  TAdSettings settings = TAdTestServer::NewDatabase();
  TAdTestServer::Exec(settings,
                      "UPDATE tbl_Hdetes SET KEP = 'not a picture' WHERE AZON IN "
                      "(SELECT AZON FROM tbl_Hdetes_sum WHERE TIP = 3)");
  Start(settings);
  ShowPopup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.Shown.empty(); }, 5000));
  EXPECT_EQ(answerer.Shown[0].Title, "Lapora");
  EXPECT_EQ(answerer.Shown[0].Text, "JPEG error: the picture is not a valid JPEG image");
  EXPECT_TRUE(form3->Image1->pixmap().isNull());
  EXPECT_FALSE(form3->Label1->text().isEmpty());
  form3->close();
}

}  // namespace
}  // namespace lapora

#include "AdvertisementTest.moc"
