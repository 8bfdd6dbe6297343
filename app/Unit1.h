// The main window: the advertisement box, the pages "Lexikon", "Keresés" and
// "Bemutatkozás", the menu, the status bar with its clock, start-up (writing and opening
// the lexicon database) and both ways of leaving the program.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>

#include "Deployment.h"
#include "LexiconDatabase.h"

class QAction;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTimer;
class QFrame;
class QLabel;
class QStatusBar;

namespace lapora {

class TClickLabel;
class TForm2;
class TForm3;

// The time of day (long time format) at which the pop-up advertisement was last considered.
extern QString LastPopupTime;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  TForm1();
  ~TForm1() override;

  // The entry viewer and the pop-up window, created after this window (not owned).
  void SetDialogs(TForm2* form2, TForm3* form3);

  // Panel 0 (hints, exit question) and panel 1 (clock) of the status bar.
  QLabel* StatusPanel(int index) const;
  // The database file: v_prdir + "/Data.bdxd".
  QString DatabaseFileName() const;
  // Whether the program has been asked to end (it then closes without asking).
  bool ExitRequested() const { return FExitRequested; }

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
  QTableView* DBGrid1;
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
  // The lexicon database, connected by FormShow.
  TLexiconDatabase BdxDatabase1;

 public slots:
  void FormCreate();
  void FormShow();
  void Timer1Timer();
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
  // Asks "Biztosan be kívánja fejezni a program használatát ?"; true on Yes.
  bool ConfirmExit();
  // Closes the advertisement server, the query and the database, deletes Data.bdxd.
  void ShutDown();
  // Shows a start-up failure and asks the application to end once the event loop runs.
  void FailStartup(const QString& message);

  TForm2* FForm2 = nullptr;
  TForm3* FForm3 = nullptr;
  QStandardItemModel* FGridModel;
  std::array<QLabel*, 2> FStatusPanels{};
  bool FShown = false;
  bool FExitRequested = false;
};

// Asks the shell to open a link (web address or mailto:); the result is not examined.
void OpenLink(const QString& link);

}  // namespace lapora
