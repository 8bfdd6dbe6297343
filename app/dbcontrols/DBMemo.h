// A multi-line text control that shows (and, unless read-only, edits) one memo or text field
// of a data source's current row. Typing puts the dataset into edit mode; the text reaches
// the field when the dataset posts.
#pragma once

#include <QPlainTextEdit>
#include <string>

#include "DBDataSource.h"

namespace lapora {

class TDBMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TDBMemo(QWidget* parent = nullptr);
  ~TDBMemo() override;

  void SetDataSource(dbframework::TDataSource* Source) { FLink.SetDataSource(Source); }
  void SetDataField(const std::string& FieldName) { FLink.SetFieldName(FieldName); }
  dbframework::TField* Field() const { return FLink.Field(); }
  void SetReadOnly(bool Value);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowValue();
  void StoreValue();

  dbframework::TFieldDataLink FLink;
  bool FShowing = false;
};

}  // namespace lapora
