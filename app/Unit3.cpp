// The pop-up advertisement window.
#include "Unit3.h"

#include <QFrame>
#include <QPushButton>
#include <QScreen>

#include "VclStyle.h"

namespace lapora {

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Hirdetés:");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(338, 523);
  setModal(true);

  Panel1 = new QFrame(this);
  Panel1->setGeometry(0, 0, 337, 41);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  BitBtn1 = new QPushButton("Következő hirdetés", Panel1);
  BitBtn1->setGeometry(8, 8, 320, 25);

  Panel2 = new QFrame(this);
  Panel2->setGeometry(0, 41, 337, 483);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel2->setLineWidth(4);
  Image1 = new TClickLabel(Panel2);
  Image1->setGeometry(8, 7, 321, 441);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setScaledContents(true);
  Image1->setCursor(Qt::PointingHandCursor);
  Label1 = new TClickLabel(Panel2);
  Label1->setGeometry(13, 457, 308, 13);
  Label1->setFont(PixelFont(font().family(), 11, false, false, true));
  SetTextColor(Label1, kGreen);
  Label1->setCursor(Qt::PointingHandCursor);
}

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

}  // namespace lapora
