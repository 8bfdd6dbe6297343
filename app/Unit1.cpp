// The main window, its start-up sequence, the advertisement box and both ways out.
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "AdService.h"
#include "DBError.h"
#include "LaporaApplication.h"
#include "LexiconGrid.h"
#include "Unit2.h"
#include "Unit3.h"
#include "VclStyle.h"

namespace lapora {

// Text of the time of day, in the locale's long time format, when the last pop-up decision was
// taken; FormShow sets it at start-up and RotateAdBox resets it whenever PopupDue reports a pop-up
// as due.
QString LastPopupTime;

namespace {

constexpr int kClientWidth = 702;
// Includes the status bar: the client widget gets 663 - 19 = 644 pixels, so client plus status bar
// fill 663.
constexpr int kClientHeight = 663;
constexpr int kStatusBarHeight = 19;
constexpr char kDatabasePassword[] = "MervakTolunie";
constexpr char kExitStatus[] = "Program használatásan befejezése ?";
constexpr char kLinkHint[] = "Cím behívása Internet programba !";

// The quoted form of a text in BrindexSQL: in single quotes, each inner quote doubled.
QString Quoted(const QString& text) {
  // The argument is copied first because replace works in place; for example O'Neil becomes
  // 'O''Neil'.
  return "'" + QString(text).replace("'", "''") + "'";
}

// What the application's default handler does with an error that reaches the event loop:
// an abort passes silently, anything else shows its message.
void ShowError(const std::exception& error) {
  // An abort is the framework's way of stopping an operation quietly, so it shows no message.
  if (dynamic_cast<const dbframework::EAbort*>(&error)) return;
  ShowException(QString::fromUtf8(error.what()));
}

QFrame* HorizontalRule(QWidget* parent, int x, int y, int width) {
  auto* rule = new QFrame(parent);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  rule->setLineWidth(1);
  rule->setMidLineWidth(1);
  rule->setGeometry(x, y, width, 3);
  return rule;
}

}  // namespace

void OpenLink(const QString& link) {
  QDesktopServices::openUrl(QUrl(link));
}

// The advertisement service is made from the settings before anything else, so the timers started
// below already have a server to ask. The Build steps must come before NameControls, which reads
// every widget they create.
TForm1::TForm1(const TAdSettings& adSettings) : FAds(std::make_unique<TAdService>(adSettings)) {
  setWindowTitle("Lapora:");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QFont font = PixelFont("Tahoma", 11);
  font.setFamilies({"Tahoma", "DejaVu Sans"});
  setFont(font);

  // The database, the query and the data source as the form designer set them.
  BdxDatabase1.SetName("BdxDatabase1");
  BdxQuery1.SetName("BdxQuery1");
  BdxQuery1.SetDatabaseName("BdxDatabase1");
  // The query's first SQL, opened by FormShow; searches and resets replace it through OpenQuery.
  BdxQuery1.SQL().Add("select * from tbl_Data");
  BdxQuery1.SQL().Add("order by CIMSZO");
  BdxQuery1.RequestLive = true;
  BdxQuery1.RequestStable = false;
  BdxQuery1.UniDirectional = false;
  DataSource1.SetName("DataSource1");
  DataSource1.SetDataSet(&BdxQuery1);

  auto* client = new QWidget(this);
  // A fixed client size, together with the SetFixedSize constraint below, keeps the window from
  // being resized.
  client->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
  setCentralWidget(client);
  BuildAdvertisementBox(client);

  PageControl1 = new QTabWidget(client);
  PageControl1->setGeometry(8, 120, 681, 514);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  TabSheet3 = new QWidget;
  PageControl1->addTab(TabSheet1, "Lexikon");
  PageControl1->addTab(TabSheet2, "Keresés");
  PageControl1->addTab(TabSheet3, "Bemutatkozás");
  BuildLexikonPage();
  BuildSearchPage();
  BuildAboutPage();
  BuildMenu();
  BuildStatusBar();
  // The main window's layout then fits itself to menu, client and status bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  NameControls();

  // Timer1 is the once-a-second clock in panel 1; Timer2 rotates the advertisement every 14
  // seconds from the moment the window exists.
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer1->start();
  Timer2 = new QTimer(this);
  Timer2->setInterval(14000);
  connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
  Timer2->start();

  // Leaves v_conn false until the first server check answers.
  FormCreate();
}

TForm1::~TForm1() {
  // A search may still be opening BdxQuery1 on the worker; that must end before the data source is
  // detached or the query is closed.
  WaitForQuery();
  // The controls let go of the data source before the components go.
  DBGrid1->SetDataSource(nullptr);
  if (FForm2) FForm2->SetDataSource(nullptr);
  // Errors are swallowed here because a destructor must not throw.
  try {
    BdxQuery1.Close();
    BdxDatabase1.Close();
  } catch (const std::exception&) {
    // Nothing to report to at this point; the components release the session themselves.
  }
}

// Either pointer may be null. The viewer is bound to DataSource1, the same source as the grid, so
// both follow one current record.
void TForm1::SetDialogs(TForm2* form2, TForm3* form3) {
  FForm2 = form2;
  FForm3 = form3;
  if (form2) form2->SetDataSource(&DataSource1);
  if (form3) form3->SetMainForm(this);
}

void TForm1::BuildAdvertisementBox(QWidget* client) {
  GroupBox1 = new QGroupBox(" Hirdetés ", client);
  GroupBox1->setGeometry(8, 8, 674, 97);
  GroupBox1->setAutoFillBackground(true);
  QPalette palette = GroupBox1->palette();
  palette.setColor(QPalette::Window, kCream);
  palette.setColor(QPalette::WindowText, kNavy);
  GroupBox1->setPalette(palette);
  QFont boxFont = PixelFont("MS Sans Serif", 11, true);
  boxFont.setFamilies({"MS Sans Serif", "DejaVu Sans"});
  GroupBox1->setFont(boxFont);
  GroupBox1->setCursor(Qt::PointingHandCursor);
  // Lets eventFilter see clicks on the frame itself.
  GroupBox1->installEventFilter(this);

  Label13 = new TClickLabel(GroupBox1);
  Label13->setGeometry(16, 21, 481, 13);
  Label13->setFont(PixelFont(boxFont.family(), 11, true));
  SetTextColor(Label13, kPurple);
  Label14 = new TClickLabel(GroupBox1);
  Label14->setGeometry(16, 40, 645, 25);
  Label14->setWordWrap(true);
  Label14->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Label14->setFont(PixelFont(boxFont.family(), 11));
  SetTextColor(Label14, Qt::blue);
  Label17 = new TClickLabel(GroupBox1);
  Label17->setGeometry(16, 71, 481, 13);
  Label17->setFont(PixelFont(boxFont.family(), 11, false, false, true));
  SetTextColor(Label17, kGreen);
  // Whichever of the three labels is clicked, the handler opens Label17's text, the
  // advertisement's link.
  for (TClickLabel* label : {Label13, Label14, Label17}) {
    connect(label, &TClickLabel::clicked, this, &TForm1::Label17Click);
  }
}

void TForm1::BuildLexikonPage() {
  DBGrid1 = new TLexiconGrid(TabSheet1);
  DBGrid1->setGeometry(3, 19, 645, 454);
  DBGrid1->SetColumns({{"CIMSZO", "Címszó", 610}});
  DBGrid1->SetDataSource(&DataSource1);
  // Options: titles, row indicator, column resizing, column and row lines, tab between
  // cells, title clicks with hot-tracking; read-only.
  DBGrid1->horizontalHeader()->setVisible(true);
  DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  DBGrid1->horizontalHeader()->setSectionsClickable(true);
  DBGrid1->horizontalHeader()->setHighlightSections(false);
  DBGrid1->horizontalHeader()->setMouseTracking(true);
  DBGrid1->verticalHeader()->setVisible(true);
  DBGrid1->verticalHeader()->setFixedWidth(12);
  DBGrid1->setShowGrid(true);
  DBGrid1->setTabKeyNavigation(true);
  // The grid is read-only; a double click opens the viewer instead of an editor.
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QFont titleFont = DBGrid1->horizontalHeader()->font();
  titleFont.setBold(true);
  DBGrid1->horizontalHeader()->setFont(titleFont);
  SetTextColor(DBGrid1, Qt::blue);
  SetHint(DBGrid1, "Dupla klikk: megtekintés.|Dupla klikk: aktuális tétel megtekintése.");
  connect(DBGrid1, &TLexiconGrid::dblClick, this, &TForm1::DBGrid1DblClick);
}

void TForm1::BuildSearchPage() {
  constexpr int x = 48;
  QFont bold = font();
  bold.setBold(true);
  Label10 = new QLabel("Keresendő kifejezés:", TabSheet2);
  Label10->setFont(bold);
  Label10->setGeometry(x, 32, 300, 16);
  // The placeholder text "Edit1" is cleared by FormShow.
  Edit1 = new QLineEdit("Edit1", TabSheet2);
  Edit1->setFont(bold);
  Edit1->setGeometry(x, 52, 569, 24);
  BitBtn1 = new QPushButton("Keresés indítása", TabSheet2);
  BitBtn1->setGeometry(x, 92, 569, 30);
  SetHint(BitBtn1, "Keresés indítása !");
  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  // Enter in the search field starts the search, as the button does.
  connect(Edit1, &QLineEdit::returnPressed, this, &TForm1::BitBtn1Click);
  Panel1 = HorizontalRule(TabSheet2, x, 146, 569);
  Label11 = new QLabel("Keresés eredménye /találat/:", TabSheet2);
  Label11->setFont(bold);
  // adjustSize must run first so that Label11's width, used for Label12's position, fits its text.
  Label11->adjustSize();
  Label11->move(x, 170);
  Label12 = new QLabel("0", TabSheet2);
  Label12->setFont(bold);
  // Label12 sits 8 pixels to the right of Label11 and shows the number of hits.
  Label12->setGeometry(x + Label11->width() + 8, 170, 200, Label11->height());
  Panel2 = HorizontalRule(TabSheet2, x, 204, 569);
  BitBtn2 = new QPushButton("Korábbi keresés törlése /alaphelyzet/", TabSheet2);
  BitBtn2->setGeometry(x, 228, 569, 30);
  SetHint(BitBtn2, "Keresés indítása !");
  connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
}

void TForm1::BuildAboutPage() {
  const TDeployment& content = TDeployment::Embedded();
  auto* column = new QVBoxLayout(TabSheet3);
  column->setContentsMargins(13, 16, 14, 16);
  column->setSpacing(6);
  // Centres a label at a fixed width of 646 pixels in the page's single column.
  auto place = [&](QLabel* label) {
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setFixedWidth(646);
    column->addWidget(label, 0, Qt::AlignHCenter);
  };
  // Creates a clickable label with a pointer cursor and a status hint, wires its click to handler
  // and places it in the column.
  auto link = [&](const QString& text, void (TForm1::*handler)(), const QString& hint) {
    auto* label = new TClickLabel(text, TabSheet3);
    label->setFont(PixelFont(font().family(), 11, false, false, true));
    SetTextColor(label, Qt::blue);
    label->setCursor(Qt::PointingHandCursor);
    SetHint(label, hint);
    connect(label, &TClickLabel::clicked, this, handler);
    place(label);
    return label;
  };

  Label1 = new QLabel("Lapora", TabSheet3);
  Label1->setFont(PixelFont(font().family(), 32, true));
  Label1->setWordWrap(true);
  place(Label1);
  Label2 = new QLabel("Készítette: " + content.MakerName, TabSheet3);
  Label2->setFont(PixelFont(font().family(), 24, true, true));
  place(Label2);
  column->addSpacing(12);
  Label3 = new QLabel(content.PostalAddress, TabSheet3);
  place(Label3);
  Label4 = new QLabel("Tel.: " + content.Telephone, TabSheet3);
  place(Label4);
  Label5 = link("E-mail: " + content.Email, &TForm1::Label5Click, "E-mail küldése a készítőnek !");
  column->addSpacing(12);
  // Label6, Label7 and Label8 show the addresses themselves; their handlers open the label text.
  Label6 = link(content.HomePage, &TForm1::Label6Click, kLinkHint);
  Label7 = link(content.SecondSite, &TForm1::Label7Click, kLinkHint);
  Label8 = link(content.ThirdSite, &TForm1::Label8Click, kLinkHint);
  // This caption is not an address; Label9Click opens the Google Play link from the deployment
  // data instead.
  Label9 = link("Android alkalmazások - Google Play ", &TForm1::Label9Click, kLinkHint);
  // The stretch pushes the source line and the digital library link to the bottom of the page.
  column->addStretch(1);
  Label15 = new QLabel(content.SourceLine, TabSheet3);
  Label15->setFont(PixelFont(font().family(), 17));
  Label15->setWordWrap(true);
  SetTextColor(Label15, kGray);
  place(Label15);
  Label16 = link(content.DigitalLibrary, &TForm1::Label16Click, kLinkHint);
  // Overrides the blue that link() gave it.
  SetTextColor(Label16, kGray);
}

void TForm1::NameControls() {
  // Controls whose text says what they are are named by it; the others get a name here,
  // so that a screen reader can tell every control apart.
  const std::vector<std::pair<QWidget*, QString>> names = {
      {GroupBox1, "Hirdetés"},
      {Label13, "Hirdetés címe"},
      {Label14, "Hirdetés szövege"},
      {Label17, "Hirdetés hivatkozása"},
      {PageControl1, "Oldalak"},
      {TabSheet1, "Lexikon"},
      {TabSheet2, "Keresés"},
      {TabSheet3, "Bemutatkozás"},
      {DBGrid1, "Címszavak"},
      {Label10, Label10->text()},
      {Edit1, "Keresendő kifejezés"},
      {BitBtn1, BitBtn1->text()},
      {Panel1, "Elválasztó vonal"},
      {Label11, Label11->text()},
      {Label12, "Találatok száma"},
      {Panel2, "Elválasztó vonal"},
      {BitBtn2, BitBtn2->text()},
      {Label1, "Program neve"},
      {Label2, "Készítő"},
      {Label3, "Postacím"},
      {Label4, "Telefonszám"},
      {Label5, "E-mail cím"},
      {Label6, "Honlap"},
      {Label7, "Második honlap"},
      {Label8, "Harmadik honlap"},
      {Label9, Label9->text().trimmed()},
      {Label15, "Forrás"},
      {Label16, "Digitális kiadás"},
      {StatusBar1, "Állapotsor"},
      {FStatusPanels[0], "Tájékoztatás"},
      {FStatusPanels[1], "Dátum és idő"},
      {menuBar(), "Menü"},
  };
  for (const auto& [widget, name] : names) widget->setAccessibleName(name);
  Lehetsgek1->setAccessibleName("Lehetőségek");
}

void TForm1::BuildMenu() {
  Lehetsgek1 = menuBar()->addMenu("Lehetőségek");
  // Status tips reach panel 0 through the event override, not through QStatusBar messages.
  Lehetsgek1->menuAction()->setStatusTip("Kérem válasszon !");
  auto item = [&](const QString& caption, const QString& hint, void (TForm1::*handler)()) {
    QAction* action = Lehetsgek1->addAction(caption);
    action->setStatusTip(hint);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  Lexikon1 = item("Lexikon", "Adatok megtekintése !", &TForm1::Lexikon1Click);
  Keress1 = item("Keresés", "Adatok keresése !", &TForm1::Keress1Click);
  Bemutatkozs1 = item("Bemutatkozás", "Névjegy !", &TForm1::Bemutatkozs1Click);
  // The separator sets "Kilépés" apart from the page items.
  N1 = Lehetsgek1->addSeparator();
  Kilps1 = item("Kilépés", "Program hasznáéatának befejezése !", &TForm1::Kilps1Click);
}

void TForm1::BuildStatusBar() {
  // statusBar() creates the bar on its first call.
  StatusBar1 = statusBar();
  StatusBar1->setFixedHeight(kStatusBarHeight);
  StatusBar1->setSizeGripEnabled(false);
  FStatusPanels[0] = new QLabel(StatusBar1);
  FStatusPanels[0]->setFixedWidth(500);
  FStatusPanels[1] = new QLabel(StatusBar1);
  FStatusPanels[1]->setFixedWidth(200);
  FStatusPanels[1]->setAlignment(Qt::AlignCenter);
  StatusBar1->addPermanentWidget(FStatusPanels[0]);
  StatusBar1->addPermanentWidget(FStatusPanels[1]);
  // A last empty widget with stretch 1 takes the width left over, so panels 0 and 1 keep their 500
  // and 200 pixels.
  StatusBar1->addPermanentWidget(new QWidget(StatusBar1), 1);
}

QLabel* TForm1::StatusPanel(int index) const {
  // at() throws std::out_of_range for any index other than 0 or 1.
  return FStatusPanels.at(size_t(index));
}

QString TForm1::DatabaseFileName() const {
  // v_prdir is set by FormShow, so this name is meaningful only from start-up on.
  return v_prdir + "/Data.bdxd";
}

void TForm1::FormCreate() {
  v_conn = false;
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // showEvent comes again after minimising and restoring; positioning and start-up happen only the
  // first time.
  if (FShown) return;
  FShown = true;
  // Where the window was at the end of the last run, if that is still on a screen; else
  // centred.
  QSettings settings(SettingsFile, QSettings::IniFormat);
  const QPoint saved = settings.value("Window/Position").toPoint();
  // screenAt returns null for a point on no screen. For example, a saved (5000, 100) with a single
  // 1920-pixel screen makes the window centre on its own screen.
  QScreen* screen =
      settings.contains("Window/Position") ? QGuiApplication::screenAt(saved) : nullptr;
  if (screen) {
    move(saved);
  } else if ((screen = this->screen())) {
    move(screen->availableGeometry().center() - rect().center());
  }
  // Start-up runs from the event loop, once the window is on the screen.
  QMetaObject::invokeMethod(this, &TForm1::FormShow, Qt::QueuedConnection);
}

void TForm1::FailStartup(const QString& message) {
  QMessageBox::information(this, QApplication::applicationName(), message);
  FExitRequested = true;  // the program ends without asking
  // Queued so that quit takes effect once the event loop runs.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::FormShow() {
  // The working directory serves as the program directory where the database copy is written.
  v_prdir = QDir::currentPath();

  QFile resource(DatabaseSource);
  bool opened = resource.open(QIODevice::ReadOnly);
  if (!opened) FailStartup("Hiba történt - 1 !");
  bool written = false;
  if (opened) {
    QFile target(DatabaseFileName());
    // Success needs all three steps: the target opens, the whole resource is written (a 10-byte
    // resource must give 10), and the flush succeeds.
    written = target.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              target.write(resource.readAll()) == resource.size() && target.flush();
  }
  if (!written) FailStartup("Hiba történt - 2 !");
  resource.close();

  // The eight built-in advertisements used whenever the server is not usable.
  v_hird = TDeployment::Embedded().Ads;

  if (QFile::exists(DatabaseFileName())) {
    BdxDatabase1.SetLocation(DatabaseFileName().toStdString());
  } else {
    FailStartup("Nem található az adatállomány !");
  }
  try {
    BdxDatabase1.LoginPrompt = false;
    BdxDatabase1.Password = kDatabasePassword;
    BdxDatabase1.Open();
  } catch (const std::exception&) {
    FailStartup("Adatállomány nem nyitható meg !");
  }
  try {
    BdxQuery1.Open();
  } catch (const std::exception&) {
    FailStartup("Lekérdezés nem hajtható végre !");
  }

  // The first pop-up decision is measured from start-up.
  LastPopupTime = QLocale().toString(QTime::currentTime(), QLocale::LongFormat);
  // Fills the box at once instead of waiting 14 seconds for Timer2.
  CheckAdServer([this] { RotateAdBox(); });
  Edit1->clear();
  Label12->setText("0");
  PageControl1->setCurrentIndex(0);

  // The page the user had selected when the last run ended.
  const int page = QSettings(SettingsFile, QSettings::IniFormat).value("Window/Page", 0).toInt();
  // Page 0 is already selected; a saved page is used only when it lies in 1 to count - 1 and
  // start-up has not failed.
  if (!FExitRequested && page > 0 && page < PageControl1->count())
    PageControl1->setCurrentIndex(page);
}

void TForm1::SaveWindowSettings() {
  QSettings settings(SettingsFile, QSettings::IniFormat);
  // Read back by showEvent and FormShow on the next run.
  settings.setValue("Window/Position", pos());
  settings.setValue("Window/Page", PageControl1->currentIndex());
}

void TForm1::Timer1Timer() {
  QDateTime now = QDateTime::currentDateTime();
  QLocale locale;
  StatusPanel(1)->setText(locale.toString(now.date(), QLocale::ShortFormat) + " " +
                          locale.toString(now.time(), QLocale::LongFormat));
}

void TForm1::Timer2Timer() {
  RotateAdBox();
}

void TForm1::CheckAdServer(std::function<void()> then) {
  // The check runs on the worker; the second lambda runs on this thread with its answer. No error
  // handler is given, so then does not run when the check fails.
  FAds->Run<bool>([](TAdServer& server) { return server.CheckAdServer(); },
                  [this, then](bool usable) {
                    v_conn = usable;
                    if (then) then();
                  });
}

void TForm1::CheckAdServerAndBox(std::function<void()> then) {
  CheckAdServer([this, then] {
    // The box is shown exactly while the server is usable.
    GroupBox1->setVisible(v_conn);
    if (then) then();
  });
}

void TForm1::RotateAdBox() {
  // A tick that comes while the previous rotation still waits for the server returns here;
  // FRotating is cleared only by EndRotation.
  if (FRotating) return;
  FRotating = true;
  CheckAdServer([this] {
    QTime now = QTime::currentTime();
    if (PopupDue(LastPopupTime, now)) {
      // The time moves on whenever a pop-up is due, even when none is shown, so the next decision
      // counts from now.
      LastPopupTime = QLocale().toString(now, QLocale::LongFormat);
      // A pop-up is shown only with a usable server, a pop-up window, and that window not already
      // open.
      if (v_conn && FForm3 && !FForm3->isVisible()) {
        // While the pop-up is open the timer goes on rotating the box.
        EndRotation();
        ShowPopupAd([this] {
          if (FRotating) return;  // a rotation that started meanwhile fills the box
          FRotating = true;
          RotateBox();
        });
        return;
      }
    }
    RotateBox();
  });
}

void TForm1::RotateBox() {
  // The box stays blank while the server check is pending.
  Label13->clear();
  Label14->clear();
  Label17->clear();
  CheckAdServer([this] {
    // Without a server a built-in advertisement fills the box; the box's visibility is left as it
    // is.
    if (!v_conn) {
      ShowHouseAd();
      EndRotation();
      return;
    }
    GroupBox1->setVisible(true);
    // The rotation ends before the error is shown, so a later tick can try again.
    auto failed = [this](const QString& message) {
      EndRotation();
      ShowException(message);
    };
    QDateTime now = QDateTime::currentDateTime();
    FAds->Run<std::optional<TAdRow>>(
        [now](TAdServer& server) { return server.PickAd(kBoxAd, now); },
        [this, failed](std::optional<TAdRow> ad) {
          if (!ad) {  // nothing to show now: the box stays empty until the next rotation
            EndRotation();
            return;
          }
          // The advertisement's flags also choose which contact lines the about page shows.
          Label3->setVisible(ad->ShowAddress);
          Label4->setVisible(ad->ShowPhone);
          Label5->setVisible(ad->ShowEmail);
          Label13->setText(ad->Title);
          Label14->setText(ad->Text);
          Label17->setText(ad->Link);
          // The key is copied out so the worker lambda needs nothing from ad.
          QVariant key = ad->Key;
          FAds->Run<bool>(
              [key](TAdServer& server) {
                server.CountDisplay(key);
                return true;
              },
              [this](bool) { EndRotation(); }, failed);
        },
        failed);
  });
}

void TForm1::ShowHouseAd() {
  // bounded(8) gives 0 to 7; a draw of 5 shows v_hird[5], the sixth built-in entry.
  const THouseAd& ad = v_hird[size_t(QRandomGenerator::global()->bounded(int(v_hird.size())))];
  Label13->setText(ad.Title);
  Label14->setText(ad.Description);
  Label17->setText(ad.Link);
}

void TForm1::ShowPopupAd(std::function<void()> then) {
  auto finish = [then] {
    if (then) then();
  };
  CheckAdServer([this, finish] {
    // Without a server, then runs at once and nothing is shown.
    if (!v_conn) return finish();
    QDateTime now = QDateTime::currentDateTime();
    FAds->Run<std::optional<TAdRow>>(
        [now](TAdServer& server) {
          std::optional<TAdRow> ad = server.PickAd(kPopupAd, now);
          // Picking and counting happen in one worker call, so the display is counted before the
          // dialog opens.
          if (ad) server.CountDisplay(ad->Key);
          return ad;
        },
        [this, finish](std::optional<TAdRow> ad) {
          // Checked again on this thread: the dialog may be gone, or opened by something else
          // meanwhile.
          if (!ad || !FForm3 || FForm3->isVisible()) return finish();
          FForm3->Ad = std::move(*ad);
          // SingleShotConnection disconnects after the first finished, so a later closing of the
          // dialog does not run finish again.
          connect(FForm3.data(), &QDialog::finished, this, finish, Qt::SingleShotConnection);
          FForm3->open();  // modal; its FormShow loads the advertisement
        });
  });
}

// Page indexes 0, 1 and 2 follow the order in which the tabs were added.
void TForm1::Lexikon1Click() {
  PageControl1->setCurrentIndex(0);
}
void TForm1::Keress1Click() {
  PageControl1->setCurrentIndex(1);
}
void TForm1::Bemutatkozs1Click() {
  PageControl1->setCurrentIndex(2);
}

bool TForm1::ConfirmExit() {
  // Only Yes counts as agreement; any other answer returns false.
  return QMessageBox::question(this,
                               "Figyelem:", "Biztosan be kívánja fejezni a program használatát ?",
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TForm1::ShutDown() {
  // The background query must end before the query is closed. Stopping Timer2 and closing the
  // service keep new rotations from reaching a closed server.
  WaitForQuery();
  SaveWindowSettings();
  Timer2->stop();
  FAds->Close();
  // The query and the database let go of the file before it is deleted.
  try {
    BdxQuery1.Close();
    BdxDatabase1.Close();
  } catch (const std::exception& error) {
    ShowError(error);
    return false;
  }
  // Removes the copy that FormShow wrote; possible only after the query and the database have
  // released it.
  if (QFile::exists(DatabaseFileName())) QFile::remove(DatabaseFileName());
  return true;
}

void TForm1::Kilps1Click() {
  // The hint stays in panel 0 while the question is open and is cleared afterwards in every case.
  StatusPanel(0)->setText(kExitStatus);
  // ShutDown runs only after Yes; if closing fails, the program goes on.
  if (ConfirmExit() && ShutDown()) {
    // A close event that reaches the window after this is accepted without asking again.
    FExitRequested = true;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }
  StatusPanel(0)->clear();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Set after a confirmed exit or a start-up failure; the window then closes without the question.
  if (FExitRequested) {
    event->accept();
    return;
  }
  StatusPanel(0)->setText(kExitStatus);
  if (!ConfirmExit()) {
    event->ignore();
    return;
  }
  StatusPanel(0)->clear();
  // If closing the database fails, the window stays open.
  if (!ShutDown()) {
    event->ignore();
    return;
  }
  FExitRequested = true;
  event->accept();
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Returning true keeps QMainWindow from passing the tip to the status bar's own message area.
    StatusPanel(0)->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

// A click on the advertisement frame outside its labels opens the maker's home page.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Only a left-button release on the frame counts; the event is consumed.
  if (watched == GroupBox1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Label6Click();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::DBGrid1DblClick() {
  // Modal; the viewer shows the record that is current in the shared data source.
  if (FForm2) FForm2->exec();
}

void TForm1::BitBtn1Click() {
  // While a query is still opening in the background, further clicks are ignored.
  if (Searching()) return;
  // OpenQuery and FinishQuery restore the cursor on every path.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString searched = Edit1->text();
  // For a search of a'b the pattern is '%a''b%', which matches that text anywhere in CIMSZO or
  // LEIRAS.
  const QString pattern = Quoted("%" + searched + "%");
  OpenQuery("Select * FROM tbl_Data WHERE CIMSZO like " + pattern + " or LEIRAS like " + pattern +
                "ORDER By CIMSZO",
            [this, searched] {
              if (FForm2) FForm2->SetSearchedText(searched);
              // Read after the open, so it counts the hits of the new query.
              Label12->setText(QString::number(BdxQuery1.RecordCount()));
              PageControl1->setCurrentIndex(0);
            });
}

void TForm1::BitBtn2Click() {
  if (Searching()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  OpenQuery("Select * FROM tbl_Data ORDER By CIMSZO", [this] {
    // An empty searched text is passed to the viewer after a reset.
    if (FForm2) FForm2->SetSearchedText(QString());
    Edit1->clear();
    Label12->setText(QString::number(BdxQuery1.RecordCount()));
    PageControl1->setCurrentIndex(0);
  });
}

void TForm1::OpenQuery(const QString& Sql, std::function<void()> Opened) {
  try {
    // Closing the query and replacing its SQL happen on this thread, so errors here are shown
    // before any worker starts.
    BdxQuery1.Close();
    BdxQuery1.SQL().Clear();
    BdxQuery1.SQL().Add(Sql.toStdString());
  } catch (const std::exception& error) {
    QApplication::restoreOverrideCursor();
    ShowError(error);
    return;
  }
  // The data controls hear nothing while the query opens on the worker: they show no rows,
  // as for a closed query, and never touch the dataset from this thread meanwhile.
  DataSource1.SetEnabled(false);
  // Any state left from a previous search is replaced.
  FQueryOpened = std::move(Opened);
  FQueryError = nullptr;
  FQueryThread = QThread::create([this] {
    try {
      BdxQuery1.Open();
    } catch (...) {
      // An exception cannot be thrown across threads, so it is stored and rethrown by FinishQuery
      // on this thread.
      FQueryError = std::current_exception();
    }
  });
  // Queued, so FinishQuery runs on this thread even though finished is emitted by the worker.
  connect(FQueryThread, &QThread::finished, this, &TForm1::FinishQuery, Qt::QueuedConnection);
  FQueryThread->start();
  // A query that is open within a moment the user does not notice finishes at once.
  if (FQueryThread->wait(QDeadlineTimer(QueryWaitMs))) FinishQuery();
}

void TForm1::FinishQuery() {
  if (!FQueryThread) return;  // finished already
  // Blocks until the worker has really ended, which WaitForQuery relies on.
  FQueryThread->wait();
  // deleteLater, because this call may come from the thread's own finished signal.
  FQueryThread->deleteLater();
  FQueryThread = nullptr;
  // Enabled before Opened runs, so the grid and the viewer are back on the open query when the
  // count and page change.
  DataSource1.SetEnabled(true);
  // Taken out of the member before running, so no steps are left for a later search.
  std::function<void()> opened = std::move(FQueryOpened);
  FQueryOpened = nullptr;
  try {
    // A stored worker error is rethrown here, and Opened is then skipped.
    if (FQueryError) std::rethrow_exception(FQueryError);
    opened();
  } catch (const std::exception& error) {
    QApplication::restoreOverrideCursor();
    ShowError(error);
    return;
  }
  QApplication::restoreOverrideCursor();
}

void TForm1::WaitForQuery() {
  if (FQueryThread) FinishQuery();
}

void TForm1::Label5Click() {
  // The label reads "E-mail: " plus the address, so the mailto link is built from the deployment's
  // Email field.
  OpenLink("mailto:" + TDeployment::Embedded().Email);
}
void TForm1::Label6Click() {
  OpenLink(Label6->text());
}
void TForm1::Label7Click() {
  OpenLink(Label7->text());
}
void TForm1::Label8Click() {
  OpenLink(Label8->text());
}
void TForm1::Label9Click() {
  OpenLink(TDeployment::Embedded().GooglePlay);
}
void TForm1::Label16Click() {
  OpenLink(Label16->text());
}
void TForm1::Label17Click() {
  // Label17 holds the link that RotateBox or ShowHouseAd last put into the box.
  OpenLink(Label17->text());
}

}  // namespace lapora
