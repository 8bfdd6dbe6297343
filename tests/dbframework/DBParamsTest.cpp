// Parameters: the markers the parser finds in SQL text, lookup by name and values.
#include <gtest/gtest.h>

#include "DBError.h"
#include "DBParams.h"

namespace dbframework {
namespace {

// Each case gives the input SQL, the text with markers replaced by '?', and the parameter names in
// order.
TEST(DBParamsTest, ParseSqlFindsMarkersOutsideQuotes) {
  struct Case {
    const char* sql;
    const char* parsed;
    std::vector<std::string> names;
  };
  // The cases show that quoted text keeps its colons, a doubled '' does not end a quoted string,
  // "::" becomes one literal colon, a name can be quoted, and ":a" and ":A" give one parameter
  // even though both markers are replaced.
  const Case cases[] = {
      {"select * from t where a = :A and b=:b_2",
       "select * from t where a = ? and b=?",
       {"A", "b_2"}},
      {"where s = ':no' and t = \":no\" and :yes",
       "where s = ':no' and t = \":no\" and ?",
       {"yes"}},
      {"select 12::30, x:y from t", "select 12:30, x:y from t", {}},
      {"where a = :\"odd name\" or b = :a", "where a = ? or b = ?", {"odd name", "a"}},
      {"where a = :a or b = :A", "where a = ? or b = ?", {"a"}},
      {"Select * FROM tbl_Data WHERE CIMSZO like '%O''Neil:x%'ORDER By CIMSZO",
       "Select * FROM tbl_Data WHERE CIMSZO like '%O''Neil:x%'ORDER By CIMSZO",
       {}},
  };
  for (const Case& c : cases) {
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed) << c.sql;
    ASSERT_EQ(params.Count(), static_cast<int>(c.names.size())) << c.sql;
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(params[int(i)].Name, c.names[i]);
  }
  // With false as the second argument the text is parsed, but no parameters are created.
  TParams none;
  none.ParseSQL("where a = :a", false);
  EXPECT_EQ(none.Count(), 0);
}

// Parameter names are matched regardless of case.
TEST(DBParamsTest, ValuesByName) {
  TParams params;
  // An ftUnknown parameter takes its type from its first value, ftString here, and becomes Bound.
  params.CreateParam(ftUnknown, "Name", ptInput);
  params.CreateParam(ftInteger, "Count", ptInput);
  params.ParamByName("name").SetAsString(u"árvíztűrő");
  EXPECT_EQ(params[0].DataType, ftString);
  EXPECT_TRUE(params[0].Bound);
  EXPECT_TRUE(params[1].IsNull());
  // An integer value reads back as the string "7".
  params.ParamByName("COUNT").SetValue(int32_t{7});
  EXPECT_EQ(params[1].AsString(), u"7");
  try {
    params.ParamByName("missing");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Parameter 'missing' not found");
  }
  TParams copy;
  copy.CreateParam(ftUnknown, "count", ptInput);
  // AssignValues matches by name regardless of case and copies the type along with the value.
  copy.AssignValues(params);
  EXPECT_EQ(copy[0].Value(), TVariant(int32_t{7}));
  EXPECT_EQ(copy[0].DataType, ftInteger);
  // A copy compares equal until one of its values changes.
  TParams same(params);
  EXPECT_TRUE(same.IsEqual(params));
  same[0].SetValue(std::u16string(u"other"));
  EXPECT_FALSE(same.IsEqual(params));
}

}  // namespace
}  // namespace dbframework
