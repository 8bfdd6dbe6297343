// The pop-up advertisement window: a picture advertisement with its link and a button
// that shows the next one. The window keeps the advertisement it shows, so its click is
// counted for that advertisement whatever the box rotation does meanwhile.
#pragma once

#include <QDialog>

#include "AdServer.h"

class QFrame;
class QLabel;
class QPushButton;

namespace lapora {

class TClickLabel;
class TForm1;

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);

  // The main window, whose advertisement server and box this window uses (not owned).
  void SetMainForm(TForm1* form1) { FForm1 = form1; }

  QFrame* Panel1;
  QPushButton* BitBtn1;
  QFrame* Panel2;
  TClickLabel* Image1;
  TClickLabel* Label1;

  // The advertisement the window shows.
  TAdRow Ad;

 public slots:
  void FormShow();
  void BitBtn1Click();
  void Label1Click();
  // Puts the link and the picture of Ad into the window. A picture that is not a JPEG
  // leaves the previous one and goes to the application's error handler.
  void LoadPopupAd();
  // Picks another pop-up advertisement, counts its display and shows it.
  void NextPopupAd();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TForm1* FForm1 = nullptr;
};

}  // namespace lapora
