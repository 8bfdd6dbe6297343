// The navigator bar of the entry viewer.
#include "DBNavigator.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "VclStyle.h"

namespace lapora {

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
  struct ButtonSpec {
    QStyle::StandardPixmap icon;
    const char* hint;
  };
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
    connect(button, &QToolButton::clicked, this, [this, i] { emit clicked(TNavigateBtn(i)); });
    row->addWidget(button);
    FButtons[size_t(i)] = button;
  }
}

}  // namespace lapora
