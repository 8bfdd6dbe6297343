// The headword grid of the main window: a data grid that reports every double-click (also
// on an empty grid) and moves, as a dictionary's index does, to the first headword that
// starts with the letters typed while it has the focus.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <string>

#include "DBGrid.h"

namespace lapora {

class TLexiconGrid : public TDBGrid {
  Q_OBJECT
 public:
  explicit TLexiconGrid(QWidget* parent = nullptr) : TDBGrid(parent) {}

  // Moves to the first row whose headword starts with Prefix (in the lexicon's collation),
  // reading only the rows a binary search needs; false (and no move) when none does.
  bool FindHeadword(const QString& Prefix);
  void keyboardSearch(const QString& search) override;

 signals:
  void dblClick();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // The headword of model row Row, read without moving the current row.
  QString HeadwordAt(int Row) const;

  QString FTyped;  // the letters typed so far
  QElapsedTimer FTypedAt;
};

}  // namespace lapora
