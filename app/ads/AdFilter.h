// A client-side filter over the rows of a table dataset, in the component set's expression
// syntax: comparisons (=, <>, <, <=, >, >=) between field names and literals (quoted text,
// integers, true, false), joined by "and" and grouped by parentheses. Keywords and field
// names ignore letter case.
//
// A text literal compared with a date or time field is read as a date ("2018.11.30", any
// separator) or a time of day ("21:05" or "21:05:40"); two texts that both read as times
// of day ("hh:mm" or "hh:mm:ss") compare as times. A comparison with NULL never holds.
#pragma once

#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

namespace lapora {

class TAdFilter {
 public:
  // Parses the expression; raises EAdError on a syntax error. An empty text passes every row.
  explicit TAdFilter(const QString& expression);
  ~TAdFilter();
  TAdFilter(TAdFilter&&) noexcept;
  TAdFilter& operator=(TAdFilter&&) noexcept;

  // Whether the row passes; raises EAdError when the expression names a field the row
  // does not have.
  bool Passes(const QSqlRecord& row) const;

  struct TNode;  // the parsed expression, defined in the source

 private:
  std::unique_ptr<TNode> FRoot;
};

}  // namespace lapora
