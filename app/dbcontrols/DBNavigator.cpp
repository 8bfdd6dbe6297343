// The navigator bar of the entry viewer.
#include "DBNavigator.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "DBControlError.h"
#include "DBDataSet.h"
#include "VclStyle.h"

namespace lapora {

// All four notices only update which buttons are enabled.
class TDBNavigator::TLink : public dbframework::TDataLink {
 public:
  explicit TLink(TDBNavigator& Navigator) : FNavigator(Navigator) {}

 protected:
  void ActiveChanged() override { FNavigator.UpdateButtons(); }
  void DataSetChanged() override { FNavigator.UpdateButtons(); }
  void DataSetScrolled(int) override { FNavigator.UpdateButtons(); }
  void EditingChanged() override { FNavigator.UpdateButtons(); }

 private:
  TDBNavigator& FNavigator;
};

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent), FLink(std::make_unique<TLink>(*this)) {
  struct ButtonSpec {
    QStyle::StandardPixmap icon;
    const char* hint;
  };
  // The table index i is cast to TNavigateBtn for clicks, so the entries must stay in the enum's
  // order, nbFirst to nbRefresh.
  static const ButtonSpec kSpecs[] = {
      {QStyle::SP_MediaSkipBackward, "Első rekord|Első rekord !"},
      {QStyle::SP_MediaSeekBackward, "Előző rekord|Előző rekord !"},
      {QStyle::SP_MediaSeekForward, "Következő rekord|Következő rekord !"},
      {QStyle::SP_MediaSkipForward, "Utolsó rekord|Utolsó rekord !"},
      {QStyle::SP_BrowserReload, "Frissítés|Frissítés !"},
  };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < 5; ++i) {
    auto* button = new QToolButton(this);
    button->setIcon(style()->standardIcon(kSpecs[i].icon));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    SetHint(button, kSpecs[i].hint);
    // Copies the tooltip that SetHint has just set.
    button->setAccessibleName(button->toolTip());
    // clicked is emitted after the action, even when BtnClick raised an error (already shown by
    // GuardDataAction) or found no active dataset.
    connect(button, &QToolButton::clicked, this, [this, i] {
      GuardDataAction(this, [&] { BtnClick(TNavigateBtn(i)); });
      emit clicked(TNavigateBtn(i));
    });
    row->addWidget(button);
    FButtons[size_t(i)] = button;
  }
  // Without a data source, all five buttons start disabled.
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  FLink->SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(dbframework::TDataSource* Source) {
  FLink->SetDataSource(Source);
  UpdateButtons();
}

dbframework::TDataSource* TDBNavigator::DataSource() const {
  return FLink->DataSource();
}

void TDBNavigator::BtnClick(TNavigateBtn which) {
  // A click with no active dataset does nothing.
  dbframework::TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (!dataSet) return;
  switch (which) {
    case nbFirst:
      dataSet->First();
      break;
    case nbPrior:
      dataSet->Prior();
      break;
    case nbNext:
      dataSet->Next();
      break;
    case nbLast:
      dataSet->Last();
      break;
    case nbRefresh:
      dataSet->Refresh();
      break;
  }
}

// An active dataset that is not being edited is browsing. First and Prior need browsing and not
// Bof, Next and Last need browsing and not Eof, and Refresh needs browsing only. Editing disables
// all five. On the first row while browsing, First and Prior are off and the other three are on.
void TDBNavigator::UpdateButtons() {
  dbframework::TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  bool active = dataSet != nullptr;
  bool browsing = active && !FLink->Editing();
  bool upEnabled = browsing && !dataSet->Bof();
  bool downEnabled = browsing && !dataSet->Eof();
  FButtons[nbFirst]->setEnabled(upEnabled);
  FButtons[nbPrior]->setEnabled(upEnabled);
  FButtons[nbNext]->setEnabled(downEnabled);
  FButtons[nbLast]->setEnabled(downEnabled);
  FButtons[nbRefresh]->setEnabled(browsing);
}

}  // namespace lapora
