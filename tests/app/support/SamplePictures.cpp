// Drawing the sample pop-up pictures: a coloured background, a shelf of book spines and
// the advertisement's title.
#include "SamplePictures.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace lapora::testing {

namespace {

struct TPicture {
  int Key;
  const char* Title;
  QColor Top, Bottom;
};

QByteArray Draw(const TPicture& picture) {
  QImage image(321, 441, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, image.height());
  background.setColorAt(0, picture.Top);
  background.setColorAt(1, picture.Bottom);
  painter.fillRect(image.rect(), background);

  // A shelf of book spines, their heights and colours from the key.
  int x = 24;
  // Spines are drawn while the next one starts left of x = 297, each 18 to 31 px wide with a 3 px
  // gap; for key 5, the first spine is 25 px wide and 175 px tall, so its top is at y = 125.
  for (int i = 0; x < 297; ++i) {
    int width = 18 + (picture.Key * 7 + i * 5) % 14;
    int height = 110 + (picture.Key * 13 + i * 29) % 70;
    // The hue steps by 47 degrees per spine, starting from the key times 40, wrapped into 0 to
    // 359.
    QColor spine = QColor::fromHsv((picture.Key * 40 + i * 47) % 360, 140, 210);
    painter.fillRect(QRect(x, 300 - height, width, height), spine);
    painter.setPen(spine.darker(150));
    painter.drawRect(QRect(x, 300 - height, width, height));
    x += width + 3;
  }
  // The shelf board lies under the spines, from y = 300 to y = 310.
  painter.fillRect(QRect(16, 300, 289, 10), QColor(0x6b, 0x4a, 0x2b));

  QFont font("DejaVu Sans");
  font.setPixelSize(26);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(16, 24, 289, 120), Qt::AlignCenter | Qt::TextWordWrap, picture.Title);
  font.setPixelSize(15);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(16, 330, 289, 80), Qt::AlignCenter | Qt::TextWordWrap,
                   "Kattintson a képre!");
  painter.end();

  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // Encodes the image as a JPEG at quality 85 into the byte array through the buffer.
  image.save(&buffer, "JPEG", 85);
  return jpeg;
}

}  // namespace

std::map<int, QByteArray> SamplePictures() {
  // Each call draws all four pictures anew; the keys match the pop-up rows of the sample data.
  static const TPicture pictures[] = {
      {5, "Lapora mobilon", QColor(0x1d, 0x4e, 0x89), QColor(0x6f, 0xa8, 0xdc)},
      {6, "bdxsql – SQL-parancsértelmező", QColor(0x22, 0x22, 0x22), QColor(0x2e, 0x7d, 0x32)},
      {21, "Antikvárium a sarkon", QColor(0x7b, 0x3f, 0x00), QColor(0xd8, 0x9b, 0x5c)},
      {22, "Lejárt felugró hirdetés", QColor(0x55, 0x55, 0x55), QColor(0xaa, 0xaa, 0xaa)},
  };
  std::map<int, QByteArray> result;
  // The map is keyed by AZON, so the pictures come back in ascending key order: 5, 6, 21, 22.
  for (const TPicture& picture : pictures) result[picture.Key] = Draw(picture);
  return result;
}

QString SamplePictureStatements() {
  QString sql;
  for (const auto& [key, jpeg] : SamplePictures()) {
    // Each picture becomes a hexadecimal literal with one statement per line, so the file can be
    // loaded after sample.sql.
    sql += QString("UPDATE tbl_Hdetes SET KEP = 0x%1 WHERE AZON = %2;\n")
               .arg(QString::fromLatin1(jpeg.toHex()))
               .arg(key);
  }
  return sql;
}

}  // namespace lapora::testing
