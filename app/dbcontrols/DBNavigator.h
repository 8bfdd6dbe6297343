// A navigator bar with the buttons first, prior, next, last and refresh, each with a
// "short|long" hint; it reports which button was pressed.
#pragma once

#include <QWidget>
#include <array>

class QToolButton;

namespace lapora {

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbRefresh };

  explicit TDBNavigator(QWidget* parent = nullptr);

  QToolButton* Button(TNavigateBtn which) const { return FButtons.at(size_t(which)); }

 signals:
  void clicked(TNavigateBtn which);

 private:
  std::array<QToolButton*, 5> FButtons{};
};

}  // namespace lapora
