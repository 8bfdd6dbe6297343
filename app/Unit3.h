// The pop-up advertisement window: a picture advertisement with its link and a button
// that shows the next one.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace lapora {

class TClickLabel;

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);

  QFrame* Panel1;
  QPushButton* BitBtn1;
  QFrame* Panel2;
  TClickLabel* Image1;
  TClickLabel* Label1;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace lapora
