// Look-and-behaviour helpers for the forms.
#include "VclStyle.h"

#include <QMouseEvent>

namespace lapora {

QFont PixelFont(const QString& family, int pixelHeight, bool bold, bool italic, bool underline) {
  QFont font(family);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  font.setItalic(italic);
  font.setUnderline(underline);
  return font;
}

void SetHint(QWidget* widget, const QString& hint) {
  qsizetype bar = hint.indexOf('|');
  widget->setToolTip(bar < 0 ? hint : hint.left(bar));
  widget->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();  // a click on a label is not also a click on the frame around it
    emit clicked();
  }
}

}  // namespace lapora
