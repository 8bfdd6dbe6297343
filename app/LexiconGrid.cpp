// The headword grid: type-to-find by binary search over the ordered rows.
#include "LexiconGrid.h"

#include <QApplication>

#include "DBControlError.h"
#include "DBDataSet.h"
#include "LexiconText.h"

namespace lapora {

namespace {

// How many rows with the typed letters but other accents are passed over at most.
constexpr int kScanLimit = 2000;

}  // namespace

QString TLexiconGrid::HeadwordAt(int Row) const {
  QString text;
  dbframework::TDataSource* source = GridModel()->DataSource();
  dbframework::TDataSet* dataSet = source ? source->DataSet() : nullptr;
  if (!dataSet || GridModel()->Columns().empty()) return text;
  dbframework::TField* field = dataSet->FindField(GridModel()->Columns().front().FieldName);
  if (!field) return text;
  dataSet->ReadRecordAt(Row + 1, [&] { text = QString::fromStdU16String(field->AsString()); });
  return text;
}

bool TLexiconGrid::FindHeadword(const QString& Prefix) {
  const int rows = GridModel()->rowCount();
  if (Prefix.isEmpty() || rows == 0) return false;
  // The rows are in the collation's order, which ranks letters before accents: the rows
  // that start with Prefix's letters (whatever their accents) follow one another, from the
  // first row not ordered before Prefix when accents are ignored.
  int low = 0, high = rows;
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (CompareHeadwords(HeadwordAt(middle), Prefix, false) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  // Among them, the first whose accents match too ("kő…" comes before "kön…").
  for (int row = low; row < rows && row < low + kScanLimit; ++row) {
    const QString headword = HeadwordAt(row);
    if (!StartsWithHeadword(headword, Prefix, false)) break;
    if (StartsWithHeadword(headword, Prefix)) {
      GuardDataAction(this, [&] { GridModel()->SetCurrentRow(row); });
      return true;
    }
  }
  return false;
}

void TLexiconGrid::keyboardSearch(const QString& search) {
  if (search.isEmpty()) return;
  if (!FTypedAt.isValid() || FTypedAt.elapsed() > QApplication::keyboardInputInterval())
    FTyped.clear();
  FTypedAt.start();
  FTyped += search;
  // Letters that no headword starts with begin a new word from the last letter typed.
  bool found = false;
  GuardDataAction(this, [&] { found = FindHeadword(FTyped); });
  if (!found && FTyped != search) {
    FTyped = search;
    GuardDataAction(this, [&] { FindHeadword(FTyped); });
  }
}

void TLexiconGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  TDBGrid::mouseDoubleClickEvent(event);
  emit dblClick();
}

}  // namespace lapora
