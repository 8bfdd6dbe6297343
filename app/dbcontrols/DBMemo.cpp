// The data-bound memo.
#include "DBMemo.h"

#include <QKeyEvent>

#include "DBControlError.h"
#include "DBField.h"

namespace lapora {

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
  FLink.OnDataChange = [this] { ShowValue(); };
  FLink.OnUpdateData = [this] { StoreValue(); };
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!FShowing) FLink.Modified = true;
  });
}

TDBMemo::~TDBMemo() {
  FLink.OnDataChange = nullptr;
  FLink.OnUpdateData = nullptr;
  FLink.SetDataSource(nullptr);
}

void TDBMemo::SetReadOnly(bool Value) {
  FLink.ReadOnly = Value;
  setReadOnly(Value);
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
  // Typing asks the dataset for edit mode first; a dataset that refuses keeps the text.
  if (!isReadOnly() && !event->text().isEmpty() && FLink.Field()) {
    bool editing = false;
    GuardDataAction(this, [&] { editing = FLink.Edit(); });
    if (!editing) return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::ShowValue() {
  QString text;
  if (dbframework::TField* field = FLink.Field()) {
    GuardDataAction(this, [&] { text = QString::fromStdU16String(field->AsString()); });
  }
  // The same text is left alone, so that entering edit mode keeps the cursor where it is.
  if (text == toPlainText()) return;
  FShowing = true;
  setPlainText(text);
  FShowing = false;
}

void TDBMemo::StoreValue() {
  if (dbframework::TField* field = FLink.Field())
    field->SetAsString(toPlainText().toStdU16String());
}

}  // namespace lapora
