// Runs the GUI tests inside one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "LaporaApplication.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The user's own settings (an advertisement server, say) stay out of the tests.
  QStandardPaths::setTestModeEnabled(true);
  QApplication application(argc, argv);
  lapora::InitializeApplication(application);
  // Windows of one test close while the next test opens its own.
  application.setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
