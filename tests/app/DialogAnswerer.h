// Answers the message boxes a test provokes: each box that opens is recorded (title,
// text, button captions) and answered with the next queued button.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <vector>

namespace lapora::testing {

struct ShownBox {
  QString Title;
  QString Text;
  QStringList Buttons;
};

class DialogAnswerer : public QObject {
 public:
  DialogAnswerer() {
    connect(&FTimer, &QTimer::timeout, this, &DialogAnswerer::Poll);
    FTimer.start(10);
  }

  // Queues the answer to the next box.
  void Answer(QMessageBox::StandardButton button) { FAnswers.push_back(button); }

  std::vector<ShownBox> Shown;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property(kAnswered).toBool()) return;
    box->setProperty(kAnswered, true);
    ShownBox shown{box->windowTitle(), box->text(), {}};
    for (QAbstractButton* button : box->buttons()) shown.Buttons << button->text();
    Shown.push_back(shown);
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    if (!FAnswers.empty()) {
      answer = FAnswers.front();
      FAnswers.pop_front();
    }
    if (QAbstractButton* button = box->button(answer)) {
      button->click();
    } else {
      box->close();
    }
  }

  QTimer FTimer;
  std::deque<QMessageBox::StandardButton> FAnswers;
  static constexpr char kAnswered[] = "answeredByTest";
};

}  // namespace lapora::testing
