// The advertisement server side of Lapora: the connection and the two remote tables
// tbl_Hdetes_sum (campaigns: dates, daily window, kind, weekdays, counters) and tbl_Hdetes
// (texts, link, contact switches, picture), the server check, the advertisement filter,
// the draw with its no-repeat rule and the counters. Every operation here talks to the
// network and blocks: the window runs them on the advertisement worker thread (TAdService),
// one at a time, never on its own thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>
#include <random>

#include "AdConnection.h"
#include "AdSettings.h"
#include "AdTable.h"

namespace lapora {

// Kinds of advertisement (column TIP).
constexpr int kBoxAd = 1;
constexpr int kPopupAd = 3;

// One advertisement as the box or the pop-up shows it.
struct TAdRow {
  QVariant Key;              // AZON, for counting displays and clicks
  QString Title;             // CIM
  QString Text;              // SORA + " " + SORB + " " + SORC
  QString Link;              // LINK
  bool ShowAddress = false;  // AMEGJELEN: Label3 of the about page
  bool ShowPhone = false;    // BMEGJELEN: Label4
  bool ShowEmail = false;    // CMEGJELEN: Label5
  QByteArray Picture;        // KEP, JPEG bytes
};

// The filter of the advertisements of a kind that may be shown at the given moment:
// date between DATKEZD and DATVEG, time of day within the daily window (to the minute),
// the weekday's column true, clicks still to deliver.
QString AdFilterText(int kind, const QDateTime& now, const QLocale& locale = QLocale());

// Whether more than two whole minutes lie between the time of day of the last pop-up
// decision (the locale's long time format) and now, taken as an absolute difference of
// times of day. An unreadable time counts as midnight.
bool PopupDue(const QString& lastPopupTime, const QTime& now, const QLocale& locale = QLocale());

class TAdServer {
 public:
  explicit TAdServer(const TAdSettings& settings);

  const TAdSettings Settings;
  TAdConnection UniConnection1;
  TAdTable tbl_Hdetes_sum;
  TAdTable tbl_Hdetes;  // detail of tbl_Hdetes_sum by AZON
  int AdPick = 0;       // position (1-based) of the last drawn row
  int LastAdPick = 0;   // what the no-repeat rule compares with; shared by box and pop-up

  // Reachability probe: a TCP connect to the configured probe host; true without a probe
  // host, false when no server is configured.
  bool CheckInternet();
  // Opens the connection and the tables when needed; whether the server is usable.
  // Connection errors are swallowed.
  bool CheckAdServer();
  // Filters tbl_Hdetes_sum for a kind at the given moment and re-reads both tables;
  // returns the number of candidates.
  int ApplyFilter(int kind, const QDateTime& now);
  // Draws one of the N >= 1 candidates and makes it the current row.
  void DrawRow();
  // The current advertisement (empty texts when its detail row is missing).
  TAdRow CurrentAd();
  // Filter, draw and read in one go: the candidate drawn, or nothing when none passes.
  std::optional<TAdRow> PickAd(int kind, const QDateTime& now);
  // Counters, each changed in the server in one statement for the row's key.
  void CountDisplay(const QVariant& key);
  void CountClick(const QVariant& key);
  // Closes tbl_Hdetes, then tbl_Hdetes_sum, then the connection.
  void Close();

 private:
  std::mt19937 FRandom;
};

}  // namespace lapora
