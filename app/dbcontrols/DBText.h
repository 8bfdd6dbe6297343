// A label that shows one field of a data source's current row.
#pragma once

#include <QLabel>
#include <memory>
#include <string>

#include "DBDataSource.h"

namespace lapora {

class TDBText : public QLabel {
  Q_OBJECT
 public:
  explicit TDBText(QWidget* parent = nullptr);
  ~TDBText() override;

  void SetDataSource(dbframework::TDataSource* Source) { FLink.SetDataSource(Source); }
  void SetDataField(const std::string& FieldName) { FLink.SetFieldName(FieldName); }
  dbframework::TField* Field() const { return FLink.Field(); }

 signals:
  // The field's value was shown anew (after a change of row or value).
  void valueShown(const QString& text);

 private:
  void ShowValue();

  dbframework::TFieldDataLink FLink;
};

}  // namespace lapora
