// A navigator bar with the buttons first, prior, next, last and refresh, each with a
// "short|long" hint, bound to a data source: a button moves the dataset (or re-reads its
// rows), and the buttons are enabled as the dataset's position allows.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "DBDataSource.h"

class QToolButton;

namespace lapora {

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbRefresh };

  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  QToolButton* Button(TNavigateBtn which) const { return FButtons.at(size_t(which)); }
  void SetDataSource(dbframework::TDataSource* Source);
  dbframework::TDataSource* DataSource() const;
  // What a click on the button does (also without a click, as the platform's navigator).
  void BtnClick(TNavigateBtn which);

 signals:
  void clicked(TNavigateBtn which);

 private:
  class TLink;
  void UpdateButtons();

  std::array<QToolButton*, 5> FButtons{};
  std::unique_ptr<TLink> FLink;
};

}  // namespace lapora
