// The pop-up advertisement window.
#include "Unit3.h"

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "AdService.h"
#include "LaporaApplication.h"
#include "Unit1.h"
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
  // The button shows the next advertisement through BitBtn1Click and NextPopupAd.
  connect(BitBtn1, &QPushButton::clicked, this, &TForm3::BitBtn1Click);

  Panel2 = new QFrame(this);
  Panel2->setGeometry(0, 41, 337, 483);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel2->setLineWidth(4);
  Image1 = new TClickLabel(Panel2);
  Image1->setGeometry(8, 7, 321, 441);
  Image1->setAlignment(Qt::AlignCenter);
  // The picture is stretched to the 321×441 label whatever its own proportions.
  Image1->setScaledContents(true);
  Image1->setCursor(Qt::PointingHandCursor);
  Label1 = new TClickLabel(Panel2);
  Label1->setGeometry(13, 457, 308, 13);
  Label1->setFont(PixelFont(font().family(), 11, false, false, true));
  SetTextColor(Label1, kGreen);
  Label1->setCursor(Qt::PointingHandCursor);
  // A click on the picture and a click on the link both go to Label1Click, so each counts a click
  // and opens the link.
  connect(Image1, &TClickLabel::clicked, this, &TForm3::Label1Click);
  connect(Label1, &TClickLabel::clicked, this, &TForm3::Label1Click);

  // Names a screen reader tells the controls by (the button is named by its text).
  setAccessibleName("Hirdetés");
  Panel1->setAccessibleName("Lapozás");
  Panel2->setAccessibleName("Hirdetés képe és hivatkozása");
  Image1->setAccessibleName("Hirdetés képe");
  Label1->setAccessibleName("Hirdetés hivatkozása");
}

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  // Ad is loaded on every show, so it must be set before the window is shown.
  FormShow();
}

void TForm3::FormShow() {
  LoadPopupAd();
}

void TForm3::LoadPopupAd() {
  // The link is set before the picture is checked, and Label1Click later reads the link back from
  // this label.
  Label1->setText(Ad.Link);
  QImage picture;
  // A failed load, such as empty data or a picture in another format, leaves the previous pixmap
  // in place.
  if (!picture.loadFromData(Ad.Picture, "JPEG")) {
    // Reported from the event loop: this may run inside the window's show event.
    QMetaObject::invokeMethod(
        this, [] { ShowException("JPEG error: the picture is not a valid JPEG image"); },
        Qt::QueuedConnection);
    return;
  }
  Image1->setPixmap(QPixmap::fromImage(picture));
}

void TForm3::BitBtn1Click() {
  NextPopupAd();
}

void TForm3::NextPopupAd() {
  // Without a main window there is no server to ask, so the button does nothing.
  if (!FForm1) return;
  FForm1->CheckAdServerAndBox([this] {
    // v_conn is read only after CheckAdServerAndBox has run this callback; when it is false,
    // nothing else happens.
    if (!FForm1->v_conn) return;  // the window keeps its advertisement
    QDateTime now = QDateTime::currentDateTime();
    // The server part captures only the time, by value; only the second lambda, which receives its
    // result, touches the window.
    FForm1->AdService().Run<std::optional<TAdRow>>(
        [now](TAdServer& server) {
          std::optional<TAdRow> ad = server.PickAd(kPopupAd, now);
          // A display is counted only when an advertisement was picked.
          if (ad) server.CountDisplay(ad->Key);
          return ad;
        },
        [this](std::optional<TAdRow> ad) {
          // When no advertisement is picked, the window keeps the one it shows.
          if (!ad) return;
          Ad = std::move(*ad);
          LoadPopupAd();
        });
  });
}

void TForm3::Label1Click() {
  if (!FForm1) return;
  // Key and link are copied when the click happens, so the counted click and the opened link
  // belong to the advertisement shown then, even if Ad changes before the callbacks run.
  QVariant key = Ad.Key;
  QString link = Label1->text();
  FForm1->AdService().Run<bool>(
      [key](TAdServer& server) {
        server.CountClick(key);
        return true;
      },
      [link](bool) { OpenLink(link); });
}

}  // namespace lapora
