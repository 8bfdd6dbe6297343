// The entry viewer window.
#include "Unit2.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>

#include "VclStyle.h"
#include "dbcontrols/DBNavigator.h"

namespace lapora {

namespace {

// A panel with a lowered bevel and a border of the given width around its child area.
QFrame* BevelPanel(QWidget* parent, int y, int height) {
  auto* panel = new QFrame(parent);
  panel->setGeometry(0, y, 654, height);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return panel;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setWindowTitle(" Találat:");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(654, 586);
  setModal(true);

  Panel1 = new QFrame(this);
  Panel1->setGeometry(0, 0, 654, 81);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  DBText1 = new QLabel(Panel1);
  DBText1->setGeometry(17, 16, 620, 49);
  DBText1->setWordWrap(true);
  QFont headword = PixelFont("Tahoma", 15, true, true);
  headword.setFamilies({"Tahoma", "DejaVu Sans"});
  DBText1->setFont(headword);

  Panel2 = BevelPanel(this, 81, 433);
  DBMemo1 = new QPlainTextEdit(Panel2);
  DBMemo1->setGeometry(17, 16, 620, 401);
  DBMemo1->setReadOnly(true);
  DBMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  Panel4 = BevelPanel(this, 514, 72);
  DBNavigator2 = new TDBNavigator(Panel4);
  DBNavigator2->setGeometry(19, 15, 615, 42);
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

}  // namespace lapora
