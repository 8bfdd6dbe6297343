// lapora-sample-pictures FILE: draws the pictures of the sample pop-up advertisements and
// writes the SQL statements that store them (load it after data/ads/sample.sql).
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "SamplePictures.h"

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "Usage: lapora-sample-pictures FILE\n");
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(lapora::testing::SamplePictureStatements().toUtf8()) < 0 || !file.flush()) {
    std::fprintf(stderr, "lapora-sample-pictures: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
