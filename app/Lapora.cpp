// Lapora: a Hungarian lexicon of books and the book trade. Creates the main window, the
// entry viewer and the pop-up advertisement window, and runs the event loop.
#include <QApplication>

#include "LaporaApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  lapora::InitializeApplication(application);
  lapora::TForm1 form1;
  lapora::TForm2 form2(&form1);
  lapora::TForm3 form3(&form1);
  form1.SetDialogs(&form2, &form3);
  form1.show();
  return application.exec();
}
