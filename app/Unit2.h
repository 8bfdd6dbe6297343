// The entry viewer: the headword, the description and a navigator over the rows of the
// main window's list.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;

namespace lapora {

class TDBNavigator;

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* DBText1;
  QFrame* Panel2;
  QPlainTextEdit* DBMemo1;
  QFrame* Panel4;
  TDBNavigator* DBNavigator2;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace lapora
