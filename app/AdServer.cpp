// The advertisement server side: check, filter, draw, counters.
#include "AdServer.h"

#include <QRegularExpression>
#include <chrono>

#include "AdError.h"
#include "AdProbe.h"

namespace lapora {

namespace {

// The column of tbl_Hdetes_sum that allows showing on a weekday (1 = Monday).
const char* WeekdayColumn(int dayOfWeek) {
  static const char* const columns[] = {"HETFO",  "KEDD",    "SZERDA",  "CSUTORTOK",
                                        "PENTEK", "SZOMBAT", "VASARNAP"};
  // QDate::dayOfWeek gives 1 for Monday to 7 for Sunday, so the index runs 0 to 6. A Sunday (7)
  // reads the last column.
  return columns[(dayOfWeek - 1) % 7];
}

// The locale's time separator, taken from its short time format ("HH:mm" -> ':').
QChar TimeSeparator(const QLocale& locale) {
  // The separator is the first character of the short format that is not a letter, a space or a
  // quote. Quotes are skipped because Qt formats put them around literal text. "h.mm" gives '.',
  // and a format of letters alone falls back to ':'.
  for (QChar c : locale.timeFormat(QLocale::ShortFormat)) {
    if (!c.isLetter() && !c.isSpace() && c != '\'') return c;
  }
  return ':';
}

QString Quoted(const QString& text) {
  return "'" + text + "'";
}

}  // namespace

QString AdFilterText(int kind, const QDateTime& now, const QLocale& locale) {
  QString d = now.date().toString("yyyy.MM.dd").left(10);
  QChar separator = TimeSeparator(locale);
  // The filter compares quoted text, so the date and time are zero-padded. left(5) keeps only
  // hours and minutes: 09:07:33 becomes "09:07", which is why the daily window holds to the
  // minute.
  QString h = now.time().toString(QString("hh%1mm%1ss").arg(separator)).left(5);
  QString w = WeekdayColumn(now.date().dayOfWeek());
  return "(DATKEZD <= " + Quoted(d) + ") and (DATVEG >= " + Quoted(d) +
         ") and (NAPIMEGJKEZDTIME <= " + Quoted(h) + ") and (NAPIMEGJVEGETIME >=" + Quoted(h) +
         ") and (TIP = " + QString::number(kind) + ") and (" + w +
         " = true) and (HATRALEVOKLIKK > 0)";
}

bool PopupDue(const QString& lastPopupTime, const QTime& now, const QLocale& locale) {
  // The long format is tried first. The fallback reads "14:05:09 CET" as 14, 5 and 9. A missing
  // seconds group captures empty text, which toInt turns into 0.
  QTime last = locale.toTime(lastPopupTime, QLocale::LongFormat);
  if (!last.isValid()) {
    // Long formats may end in a time-zone name that does not read back: take the hours,
    // minutes and seconds at the start.
    static const QRegularExpression clock("^\\s*(\\d{1,2})\\D(\\d{2})(?:\\D(\\d{2}))?");
    QRegularExpressionMatch match = clock.match(lastPopupTime);
    if (match.hasMatch()) {
      last = QTime(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    }
  }
  // An out-of-range value such as hour 25 also leaves QTime invalid, so it too ends as midnight.
  if (!last.isValid()) last = QTime(0, 0);
  // The difference ignores the date: a last time of 23:59:00 and a current time of 00:01:00 give
  // 86280 seconds, which is due. From a last time of 10:00:00, a current time of 10:02:59 gives
  // 179 / 60 = 2, not due, while 10:03:00 gives 3, due.
  int seconds = std::abs(last.secsTo(now));
  return seconds / 60 > 2;
}

// The seed mixes random_device with the steady clock, so separate runs are unlikely to share a
// draw sequence. UniConnection1 is declared before both tables, so it exists when they are bound
// to it. Nothing is opened here; CheckAdServer does that.
TAdServer::TAdServer(const TAdSettings& settings)
    : Settings(settings),
      tbl_Hdetes_sum(UniConnection1),
      tbl_Hdetes(UniConnection1),
      FRandom(unsigned(std::random_device{}()) ^
              unsigned(std::chrono::steady_clock::now().time_since_epoch().count())) {
  UniConnection1.ProviderName = "MySQL";
  UniConnection1.Server = settings.Host;
  UniConnection1.Port = settings.Port;
  UniConnection1.Database = settings.Database;
  UniConnection1.Username = settings.User;
  UniConnection1.Password = settings.Password;
  UniConnection1.LoginPrompt = false;
  tbl_Hdetes_sum.TableName = "tbl_Hdetes_sum";
  tbl_Hdetes_sum.KeyFields = "AZON";
  tbl_Hdetes.TableName = "tbl_Hdetes";
  tbl_Hdetes.KeyFields = "AZON";
  // tbl_Hdetes follows the current row of tbl_Hdetes_sum through AZON, which lets CurrentAd read
  // the detail of the drawn campaign.
  tbl_Hdetes.MasterSource = &tbl_Hdetes_sum;
  tbl_Hdetes.MasterFields = "AZON";
  tbl_Hdetes.DetailFields = "AZON";
}

bool TAdServer::CheckInternet() {
  if (!Settings.Configured()) return false;
  if (Settings.ProbeHost.isEmpty()) return true;
  return TcpReachable(Settings.ProbeHost, Settings.ProbePort, 2000);
}

bool TAdServer::CheckAdServer() {
  auto tablesOpen = [this] { return tbl_Hdetes_sum.Active() && tbl_Hdetes.Active(); };
  // Usable as it stands: the probe answers and the connection and both tables are open.
  auto usable = [&] { return CheckInternet() && UniConnection1.Connected() && tablesOpen(); };
  // Repair is tried only when the probe answers. usable() probes again by itself, so one call may
  // probe up to three times.
  if (!usable() && CheckInternet()) {
    bool connected = true;
    try {
      // Only EAdError is caught; any other exception leaves this method.
      if (!UniConnection1.Connected()) UniConnection1.Connect();
    } catch (const EAdError&) {
      connected = false;
    }
    if (connected && UniConnection1.Connected()) {
      try {
        // tbl_Hdetes is opened only when opening tbl_Hdetes_sum did not raise, because the inner
        // try sits inside the outer one. A failure of either table leaves usable() false.
        if (!tbl_Hdetes_sum.Active()) tbl_Hdetes_sum.Open();
        try {
          if (!tbl_Hdetes.Active()) tbl_Hdetes.Open();
        } catch (const EAdError&) {
        }
      } catch (const EAdError&) {
      }
    }
  }
  // The final decision probes again, whatever the steps above found.
  return usable();
}

int TAdServer::ApplyFilter(int kind, const QDateTime& now) {
  tbl_Hdetes_sum.SetFilter(AdFilterText(kind, now));
  tbl_Hdetes_sum.SetFiltered(true);
  // Both tables are re-read so that the detail matches the newly filtered master before the count
  // is taken.
  tbl_Hdetes_sum.Refresh();
  tbl_Hdetes.Refresh();
  return tbl_Hdetes_sum.RecordCount();
}

void TAdServer::DrawRow() {
  int n = tbl_Hdetes_sum.RecordCount();
  // The cursor moves to the first row before the empty check, so MoveBy below always counts from
  // row 1.
  tbl_Hdetes_sum.First();
  if (n < 1) return;
  std::uniform_int_distribution<int> position(1, n);
  do {
    AdPick = position(FRandom);
  } while (n >= 3 && AdPick == LastAdPick);
  LastAdPick = AdPick;
  // A pick of 4 moves 3 rows forward from the first row.
  if (AdPick > 1) tbl_Hdetes_sum.MoveBy(AdPick - 1);
}

TAdRow TAdServer::CurrentAd() {
  TAdRow ad;
  // The key comes from tbl_Hdetes_sum, so it is set even when the detail has no row.
  ad.Key = tbl_Hdetes_sum.FieldByName("AZON");
  if (tbl_Hdetes.RecordCount() == 0) {
    ad.Text = "  ";  // the three empty text lines joined by blanks
    return ad;
  }
  auto text = [this](const char* field) { return tbl_Hdetes.FieldByName(field).toString(); };
  auto flag = [this](const char* field) { return tbl_Hdetes.FieldByName(field).toBool(); };
  ad.Title = text("CIM");
  ad.Text = text("SORA") + " " + text("SORB") + " " + text("SORC");
  ad.Link = text("LINK");
  ad.ShowAddress = flag("AMEGJELEN");
  ad.ShowPhone = flag("BMEGJELEN");
  ad.ShowEmail = flag("CMEGJELEN");
  ad.Picture = tbl_Hdetes.CreateBlobStream("KEP")->readAll();
  return ad;
}

std::optional<TAdRow> TAdServer::PickAd(int kind, const QDateTime& now) {
  // A zero count returns before DrawRow, so DrawRow's empty case is not reached from here.
  if (ApplyFilter(kind, now) == 0) return std::nullopt;
  DrawRow();
  return CurrentAd();
}

void TAdServer::CountDisplay(const QVariant& key) {
  tbl_Hdetes_sum.AddToFields(key, {{"MEGJELENITVE", 1}});
}

void TAdServer::CountClick(const QVariant& key) {
  // Each click adds 1 to KLIKKELVE and takes 1 from HATRALEVOKLIKK. Once HATRALEVOKLIKK reaches 0,
  // the filter's HATRALEVOKLIKK > 0 test drops the campaign from later draws.
  tbl_Hdetes_sum.AddToFields(key, {{"KLIKKELVE", 1}, {"HATRALEVOKLIKK", -1}});
}

void TAdServer::Close() {
  // The detail is closed before the master it follows, and both tables are closed before the
  // connection they use.
  tbl_Hdetes.Close();
  tbl_Hdetes_sum.Close();
  UniConnection1.Disconnect();
}

}  // namespace lapora
