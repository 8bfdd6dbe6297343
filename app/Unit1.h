// The main window: the advertisement box and its rotation, the pages "Lexikon", "Keresés"
// and "Bemutatkozás", the menu, the status bar with its clock, start-up (writing and opening
// the lexicon database) and both ways of leaving the program.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <array>
#include <exception>
#include <functional>
#include <memory>

#include "AdSettings.h"
#include "BdxDatabase.h"
#include "BdxQuery.h"
#include "DBDataSource.h"
#include "Deployment.h"

class QAction;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QThread;
class QTimer;
class QFrame;
class QLabel;
class QStatusBar;

namespace lapora {

class TAdService;
class TClickLabel;
class TForm2;
class TForm3;
class TLexiconGrid;

// The time of day (long time format) at which the pop-up advertisement was last considered.
extern QString LastPopupTime;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // The advertisement server is the one the settings name; by default those of the user's
  // settings file.
  explicit TForm1(const TAdSettings& adSettings = TAdSettings::Load());
  ~TForm1() override;

  // The entry viewer and the pop-up window, created after this window (not owned).
  void SetDialogs(TForm2* form2, TForm3* form3);

  // Panel 0 (hints, exit question) and panel 1 (clock) of the status bar.
  QLabel* StatusPanel(int index) const;
  // The database file: v_prdir + "/Data.bdxd".
  QString DatabaseFileName() const;
  // Whether the program has been asked to end (it then closes without asking).
  bool ExitRequested() const { return FExitRequested; }
  // How long a search or reset may keep the window waiting for its query before it goes on
  // in the background (the window then stays responsive and the steps after opening run
  // once the query is open).
  int QueryWaitMs = 20;
  // Whether a search or reset is still opening its query in the background.
  bool Searching() const { return FQueryThread != nullptr; }
  // The advertisement server behind its worker thread.
  TAdService& AdService() const { return *FAds; }

  // The advertisement routines. Each asks the server on the worker thread and goes on
  // when the answer is back, so they return at once; then runs after the routine's last
  // step (not when a server error stopped it).
  // Sets v_conn: whether the advertisement server is usable.
  void CheckAdServer(std::function<void()> then = {});
  // CheckAdServer, then shows GroupBox1 exactly when v_conn is true.
  void CheckAdServerAndBox(std::function<void()> then = {});
  // Picks a pop-up advertisement, counts its display and shows TForm3; then runs when the
  // pop-up is closed (or at once when none was shown).
  void ShowPopupAd(std::function<void()> then = {});

  // Where FormShow reads the database from: the program's resource "Resource_1" (another
  // file name only for tests and benchmarks).
  QString DatabaseSource = ":/Resource_1";
  // The settings file whose group [Window] keeps the window's position and the selected page
  // from one run to the next.
  QString SettingsFile = TAdSettings::DefaultFile();

  // Fields of the window.
  QString v_prdir;
  bool v_conn = false;
  std::array<THouseAd, 8> v_hird;  // entries 1 to 8 at indexes 0 to 7

  // Advertisement box.
  QGroupBox* GroupBox1;
  TClickLabel* Label13;
  TClickLabel* Label14;
  TClickLabel* Label17;
  // Pages.
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  TLexiconGrid* DBGrid1;
  QLabel* Label10;
  QLineEdit* Edit1;
  QPushButton* BitBtn1;
  QFrame* Panel1;
  QLabel* Label11;
  QLabel* Label12;
  QFrame* Panel2;
  QPushButton* BitBtn2;
  // About page.
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  TClickLabel* Label5;
  TClickLabel* Label6;
  TClickLabel* Label7;
  TClickLabel* Label8;
  TClickLabel* Label9;
  QLabel* Label15;
  TClickLabel* Label16;
  // Menu, status bar, clock.
  QMenu* Lehetsgek1;
  QAction* Lexikon1;
  QAction* Keress1;
  QAction* Bemutatkozs1;
  QAction* N1;
  QAction* Kilps1;
  QStatusBar* StatusBar1;
  QTimer* Timer1;
  QTimer* Timer2;  // advertisement rotation, every 14000 ms
  // The lexicon database, connected by FormShow; the query behind the list and the search
  // (open from start-up to exit); the one data source of the grid and the viewer.
  brindex::bdxdataset::TBdxDatabase BdxDatabase1;
  brindex::bdxquery::TBdxQuery BdxQuery1;
  dbframework::TDataSource DataSource1;

 public slots:
  void FormCreate();
  void FormShow();
  void Timer1Timer();
  void Timer2Timer();
  // The pop-up decision, then a new advertisement in the box. A tick that comes while the
  // previous rotation still waits for the server passes.
  void RotateAdBox();
  void Lexikon1Click();
  void Keress1Click();
  void Bemutatkozs1Click();
  void Kilps1Click();
  void Label5Click();
  void Label6Click();
  void Label7Click();
  void Label8Click();
  void Label9Click();
  void Label16Click();
  void Label17Click();
  void DBGrid1DblClick();
  void BitBtn1Click();
  void BitBtn2Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;  // FormClose
  bool event(QEvent* event) override;            // status tips go to panel 0
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildAdvertisementBox(QWidget* client);
  void BuildLexikonPage();
  void BuildSearchPage();
  void BuildAboutPage();
  void BuildMenu();
  void BuildStatusBar();
  // Gives every control an accessible name.
  void NameControls();
  // Asks "Biztosan be kívánja fejezni a program használatát ?"; true on Yes.
  bool ConfirmExit();
  // Closes the advertisement server, the query and the database, deletes Data.bdxd. An
  // error while closing is shown and stops the exit (false).
  bool ShutDown();
  void SaveWindowSettings();
  // The steps of a search or reset from closing BdxQuery1 on: replaces its SQL by Sql and
  // opens it on a worker thread; then, on this thread, runs Opened (the handler's remaining
  // steps) and restores the cursor. An error is shown instead, with the cursor restored, the
  // query closed and the count and page unchanged.
  void OpenQuery(const QString& Sql, std::function<void()> Opened);
  void FinishQuery();
  // Finishes a search still running (before the query or the window goes).
  void WaitForQuery();
  // Shows a start-up failure and asks the application to end once the event loop runs.
  void FailStartup(const QString& message);
  // RotateAdBox from clearing the box on (steps 3 to 10).
  void RotateBox();
  // One of the built-in advertisements, drawn at random, into the box.
  void ShowHouseAd();
  // Ends the running rotation, so the next tick may start one.
  void EndRotation() { FRotating = false; }

  // The dialogs may go before this window (they then unbind themselves).
  QPointer<TForm2> FForm2;
  QPointer<TForm3> FForm3;
  std::array<QLabel*, 2> FStatusPanels{};
  bool FShown = false;
  bool FExitRequested = false;
  std::unique_ptr<TAdService> FAds;
  bool FRotating = false;  // a rotation waits for the server
  // The search whose query is opening: the worker, what follows, the worker's error. While
  // it runs, only the worker touches BdxQuery1.
  QThread* FQueryThread = nullptr;
  std::function<void()> FQueryOpened;
  std::exception_ptr FQueryError;
};

// Asks the shell to open a link (web address or mailto:); the result is not examined.
void OpenLink(const QString& link);

}  // namespace lapora
