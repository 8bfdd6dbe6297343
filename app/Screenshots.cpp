// lapora-screenshots DIR: starts Lapora's windows as the program does, then saves a PNG of
// each page of the main window, of the entry viewer, of the pop-up window and of the exit
// question into DIR, so anyone can see what a user sees.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "LaporaApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

namespace {

bool Save(QWidget* widget, const QString& file) {
  bool saved = widget->grab().save(file);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(file));
  return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  lapora::InitializeApplication(application);
  if (argc != 2) {
    std::fprintf(stderr, "Usage: lapora-screenshots DIR\n");
    return 2;
  }
  QDir target(QString::fromLocal8Bit(argv[1]));
  if (!target.mkpath(".")) return 1;
  // The database is written into the current directory: use the target directory.
  QDir::setCurrent(target.absolutePath());

  lapora::TForm1 form1;
  lapora::TForm2 form2(&form1);
  lapora::TForm3 form3(&form1);
  form1.SetDialogs(&form2, &form3);
  form1.show();

  bool ok = true;
  QTimer::singleShot(1500, [&] {
    const QStringList pages = {"1-lexikon", "2-kereses", "3-bemutatkozas"};
    for (int page = 0; page < pages.size(); ++page) {
      form1.PageControl1->setCurrentIndex(page);
      QApplication::processEvents();
      ok &= Save(&form1, target.filePath(pages[page] + ".png"));
    }
    form1.PageControl1->setCurrentIndex(0);
    form2.show();
    QApplication::processEvents();
    ok &= Save(&form2, target.filePath("4-talalat.png"));
    form2.hide();
    form3.show();
    QApplication::processEvents();
    ok &= Save(&form3, target.filePath("5-hirdetes.png"));
    form3.hide();
    QTimer::singleShot(300, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ok &= Save(box, target.filePath("6-kilepes.png"));
        box->button(QMessageBox::Yes)->click();
      }
    });
    form1.Kilps1->trigger();
  });
  application.exec();
  return ok ? 0 : 1;
}
