// Small helpers that give Qt widgets the look and behaviour of the forms' settings:
// pixel font heights, colours by name, "short|long" hints, clickable labels.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace lapora {

// Colours of the forms.
inline const QColor kCream(0xFF, 0xFB, 0xF0);
inline const QColor kNavy(0x00, 0x00, 0x80);
inline const QColor kPurple(0x80, 0x00, 0x80);
inline const QColor kGreen(0x00, 0x80, 0x00);
inline const QColor kGray(0x80, 0x80, 0x80);

// A font of the given family and pixel height.
QFont PixelFont(const QString& family, int pixelHeight, bool bold = false, bool italic = false,
                bool underline = false);

// Gives a widget a hint: the part before '|' becomes the tooltip, the part after it the
// status-bar text; a hint without '|' is both.
void SetHint(QWidget* widget, const QString& hint);

// Sets the text colour of a widget.
void SetTextColor(QWidget* widget, const QColor& color);

// A label that reports clicks, as the forms' labels do.
class TClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace lapora
