// lapora-screenshots DIR [SETTINGS]: starts Lapora's windows as the program does, then saves
// PNGs of what a user sees into DIR. Without SETTINGS: each page of the main window (the list
// filled with headwords, the box with a built-in advertisement), the box alone, the entry
// viewer on the entry with the longest description, the search page after a search with its
// count, the list after that search, the viewer with the searched text marked, and the exit
// question.
// With the advertisement server settings file SETTINGS: the main window with a server
// advertisement in the box and the pop-up with its picture.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "AdService.h"
#include "LaporaApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "VclStyle.h"

namespace {

bool Save(QWidget* widget, const QString& file) {
  bool saved = widget->grab().save(file);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(file));
  return saved;
}

// The row number of the entry with the longest description.
int LongestEntry(brindex::bdxquery::TBdxQuery& query) {
  int longest = 1;
  size_t length = 0;
  query.DisableControls();
  for (query.First(); !query.Eof(); query.Next()) {
    size_t size = query.FieldByName("LEIRAS").AsString().size();
    if (size > length) {
      length = size;
      longest = query.RecNo();
    }
  }
  query.First();
  query.EnableControls();
  return longest;
}

// Runs then once ready() holds, checking every 100 ms; gives up (false) after 30 s.
void WhenReady(std::function<bool()> ready, std::function<void(bool)> then, int tries = 300) {
  if (ready() || tries == 0) return then(tries > 0);
  QTimer::singleShot(100, [=] { WhenReady(ready, then, tries - 1); });
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  lapora::InitializeApplication(application);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "Usage: lapora-screenshots DIR [SETTINGS]\n");
    return 2;
  }
  QDir target(QString::fromLocal8Bit(argv[1]));
  if (!target.mkpath(".")) return 1;
  const bool withServer = argc == 3;
  lapora::TAdSettings settings;
  if (withServer) settings = lapora::TAdSettings::Load(QString::fromLocal8Bit(argv[2]));
  // The database is written into the current directory: use the target directory.
  QDir::setCurrent(target.absolutePath());

  lapora::TForm1 form1(settings);
  lapora::TForm2 form2(&form1);
  lapora::TForm3 form3(&form1);
  form1.SetDialogs(&form2, &form3);
  form1.show();

  bool ok = true;
  auto leave = [&] {
    QTimer::singleShot(300, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (!withServer) ok &= Save(box, target.filePath("6-kilepes.png"));
        box->button(QMessageBox::Yes)->click();
      }
    });
    form1.Kilps1->trigger();
  };
  auto boxFilled = [&] {
    return form1.AdService().Pending() == 0 && !form1.Label13->text().isEmpty();
  };

  WhenReady(boxFilled, [&](bool filled) {
    ok &= filled;
    if (!withServer) {
      const QStringList pages = {"1-lexikon", "2-kereses", "3-bemutatkozas"};
      for (int page = 0; page < pages.size(); ++page) {
        form1.PageControl1->setCurrentIndex(page);
        QApplication::processEvents();
        ok &= Save(&form1, target.filePath(pages[page] + ".png"));
      }
      form1.PageControl1->setCurrentIndex(0);
      ok &= Save(form1.GroupBox1, target.filePath("7-doboz-beepitett.png"));
      form1.BdxQuery1.SetRecNo(LongestEntry(form1.BdxQuery1));
      form2.show();
      QApplication::processEvents();
      ok &= Save(&form2, target.filePath("4-talalat.png"));
      form2.hide();
      form1.Edit1->setText("könyvtár");
      form1.BitBtn1->click();
      // A search that takes a moment finishes in the background: wait for its count.
      WhenReady([&] { return !form1.Searching(); },
                [&](bool searched) {
                  ok &= searched;
                  form1.PageControl1->setCurrentIndex(1);
                  QApplication::processEvents();
                  ok &= Save(&form1, target.filePath("9-kereses-utan.png"));
                  form1.PageControl1->setCurrentIndex(0);
                  QApplication::processEvents();
                  ok &= Save(&form1, target.filePath("10-lexikon-kereses-utan.png"));
                  // The viewer on the first entry found, the searched text marked.
                  form1.BdxQuery1.First();
                  form2.show();
                  QApplication::processEvents();
                  ok &= Save(&form2, target.filePath("11-talalat-jelolve.png"));
                  form2.hide();
                  leave();
                });
      return;
    }
    ok &= form1.v_conn;
    ok &= Save(&form1, target.filePath("8-doboz-szerver.png"));
    form1.ShowPopupAd();
    WhenReady([&] { return form3.isVisible() && form1.AdService().Pending() == 0; },
              [&](bool shown) {
                ok &= shown;
                QApplication::processEvents();
                ok &= Save(&form3, target.filePath("5-hirdetes.png"));
                form3.close();
                leave();
              });
  });
  application.exec();
  return ok ? 0 : 1;
}
