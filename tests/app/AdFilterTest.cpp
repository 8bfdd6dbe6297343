// The client-side filter of the advertisement tables: comparisons of typed field values
// with text, number and Boolean literals, "and", parentheses, and its errors.
#include <gtest/gtest.h>

#include <QDate>
#include <QSqlField>
#include <QTime>

#include "AdError.h"
#include "AdFilter.h"

namespace lapora {
namespace {

QSqlRecord Row() {
  QSqlRecord row;
  auto add = [&](const char* name, const QVariant& value) {
    QSqlField field(name, value.metaType());
    field.setValue(value);
    row.append(field);
  };
  add("DATKEZD", QDate(2018, 11, 1));
  add("DATVEG", QDate(2018, 11, 30));
  add("NAPIMEGJKEZDTIME", QTime(21, 0));
  add("NAPIMEGJVEGETIME", QString("21:05:30"));  // QMYSQL gives TIME columns as text
  add("TIP", 1);
  add("PENTEK", 1);  // Booleans arrive as integers from TINYINT(1)
  add("SZOMBAT", 0);
  add("HATRALEVOKLIKK", 0);
  add("CIM", QString("O'Neil"));
  QSqlField missing("LINK", QMetaType(QMetaType::QString));
  missing.clear();  // NULL
  row.append(missing);
  return row;
}

TEST(AdFilterTest, ComparesTypedFieldsWithLiterals) {
  struct Case {
    const char* expression;
    bool passes;
  };
  const Case cases[] = {
      {"", true},
      {"(DATKEZD <= '2018.11.30') and (DATVEG >= '2018.11.30')", true},
      {"DATVEG >= '2018.12.01'", false},
      {"DATKEZD > '2018.10.31'", true},
      {"(NAPIMEGJKEZDTIME <= '21:05') and (NAPIMEGJVEGETIME >='21:05')", true},
      {"NAPIMEGJVEGETIME >= '21:06'", false},
      {"NAPIMEGJKEZDTIME = '21:00:00'", true},
      {"TIP = 1", true},
      {"(TIP = 3)", false},
      {"(PENTEK = true) and (SZOMBAT = false)", true},
      {"SZOMBAT = true", false},
      {"HATRALEVOKLIKK > 0", false},
      {"HATRALEVOKLIKK >= 0", true},
      {"cim = 'O''Neil'", true},
      {"LINK = ''", false},  // NULL compares with nothing
      {"((TIP = 1) and ((PENTEK = TRUE))) AND (DATVEG >= '2018.11.30')", true},
  };
  QSqlRecord row = Row();
  for (const Case& c : cases) {
    EXPECT_EQ(TAdFilter(c.expression).Passes(row), c.passes) << c.expression;
  }
}

TEST(AdFilterTest, RefusesMalformedExpressionsAndUnknownFields) {
  for (const char* bad : {"TIP = ", "(TIP = 1", "TIP = 1)", "TIP 1", "TIP = 'open", "TIP = 1 and",
                          "TIP ! 1", "and TIP = 1"}) {
    EXPECT_THROW(TAdFilter{bad}, EAdError) << bad;
  }
  EXPECT_THROW(TAdFilter("NOSUCH = 1").Passes(Row()), EAdError);
}

}  // namespace
}  // namespace lapora
