// A fixture for the GUI tests: the program's three windows, created in the program's order
// in a fresh current directory (where Data.bdxd goes), and a recorder of message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "AdSettings.h"
#include "DialogAnswerer.h"
#include "TempDir.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

namespace lapora::testing {

class LaporaWindowsTest : public ::testing::Test {
 protected:
  LaporaWindowsTest() : previous(QDir::currentPath()) {
    QDir::setCurrent(QString::fromStdString(dir.Path().string()));
  }
  ~LaporaWindowsTest() override {
    DestroyWindows();
    QDir::setCurrent(previous);
  }

  // Creates the three windows and shows the main one, which then starts up.
  void CreateWindows(const TAdSettings& adSettings = TAdSettings::Load()) {
    form1 = std::make_unique<TForm1>(adSettings);
    // The window's position and page go to a settings file of this test's own (tests run in
    // parallel processes).
    form1->SettingsFile = QString::fromStdString(dir / "Lapora.ini");
    form2 = std::make_unique<TForm2>(form1.get());
    form3 = std::make_unique<TForm3>(form1.get());
    form1->SetDialogs(form2.get(), form3.get());
    form1->show();
  }
  // Destroys the windows; the dialogs belong to the main window and go first.
  void DestroyWindows() {
    form3.reset();
    form2.reset();
    form1.reset();
  }

  brindex::testing::TempDir dir;
  QString previous;
  DialogAnswerer answerer;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TForm3> form3;
};

}  // namespace lapora::testing
