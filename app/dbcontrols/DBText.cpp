// The data-bound label.
#include "DBText.h"

#include "DBControlError.h"
#include "DBField.h"

namespace lapora {

TDBText::TDBText(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);  // a value is shown as it is, never as markup
  FLink.OnDataChange = [this] { ShowValue(); };
}

TDBText::~TDBText() {
  FLink.OnDataChange = nullptr;
  FLink.SetDataSource(nullptr);
}

void TDBText::ShowValue() {
  QString text;
  if (dbframework::TField* field = FLink.Field()) {
    GuardDataAction(this, [&] { text = QString::fromStdU16String(field->DisplayText()); });
  }
  setText(text);
  emit valueShown(text);
}

}  // namespace lapora
