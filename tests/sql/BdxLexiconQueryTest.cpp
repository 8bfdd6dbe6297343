// The lexicon's two queries on the lexicon's own rows (its table written from the entry
// files, with the headword index): all 1525 rows in Hungarian headword order, and the
// search in headword or description, which ignores letter case, keeps accents and takes
// a quote, "%" and "_" in the searched text.
#include <gtest/gtest.h>

#include <algorithm>

#include "LexiconSource.h"
#include "QueryTestSupport.h"

namespace brindex::querytest {
namespace {

class LexiconQuery : public QueryDatabase {
 protected:
  void SetUp() override {
    std::vector<std::vector<std::u16string>> rows;
    for (const lapora::LexiconEntry& entry : lapora::ReadLexiconDirectory(LEXICON_DIR)) {
      rows.push_back({entry.Headword, entry.Description});
      FEntries.push_back(entry);
    }
    TBdxBaseTable& table = MakeTable(
        u"tbl_Data",
        {ColumnSpec(u"CIMSZO", ctString, true, 250), ColumnSpec(u"LEIRAS", ctMemo, true)}, rows);
    ASSERT_EQ(table.CreateIndex(u"CIMSZO", u"CIMSZO", false, 10000000, nullptr), 0)
        << FServices.LastErrorMsg();
  }

  // The search statement exactly as the lexicon builds it for a typed text.
  static std::u16string Search(const std::u16string& Text) {
    std::u16string quoted = u"'";
    for (char16_t c : u"%" + Text + u"%") {
      quoted += c;
      if (c == u'\'') quoted += c;
    }
    quoted += u"'";
    return u"Select * FROM tbl_Data WHERE CIMSZO like " + quoted + u" or LEIRAS like " + quoted +
           u"ORDER By CIMSZO";
  }

  // The headwords of the entries whose headword or description holds Text, ignoring
  // letter case only.
  std::vector<std::u16string> Holding(const std::u16string& Text) const {
    const TBdxCollation& collation = TBdxCollation::Get(u"Hungarian_ci_as");
    std::u16string needle = collation.Lower(Text);
    std::vector<std::u16string> headwords;
    for (const lapora::LexiconEntry& entry : FEntries) {
      if (collation.Lower(entry.Headword).find(needle) != std::u16string::npos ||
          collation.Lower(entry.Description).find(needle) != std::u16string::npos) {
        headwords.push_back(entry.Headword);
      }
    }
    std::sort(headwords.begin(), headwords.end());
    return headwords;
  }

  std::vector<std::u16string> Headwords(const std::u16string& Sql, bool Sorted = false) {
    TBdxSelect select(FDatabase);
    EXPECT_EQ(select.Run(Sql), 0) << FServices.LastErrorMsg();
    std::vector<std::u16string> headwords;
    for (int32_t row = 1; row <= select.RowCount(); ++row) {
      EXPECT_EQ(select.ReadRow(row), 0);
      headwords.push_back(select.Text(1).value_or(u"NULL"));
    }
    if (Sorted) std::sort(headwords.begin(), headwords.end());
    return headwords;
  }

  std::vector<lapora::LexiconEntry> FEntries;
};

TEST_F(LexiconQuery, ListsEveryEntryInHeadwordOrder) {
  TBdxSelect select(FDatabase);
  ASSERT_EQ(select.Run(u"Select * FROM tbl_Data ORDER By CIMSZO"), 0) << FServices.LastErrorMsg();
  ASSERT_EQ(select.RowCount(), 1525);
  // The index on CIMSZO has the order already: it is walked instead of sorting the rows.
  EXPECT_EQ(select.PlanText(), u"tbl_Data[CIMSZO]");
  const TBdxCollation& collation = TBdxCollation::Get(u"Hungarian_ci_as");
  std::u16string previous;
  for (int32_t row = 1; row <= select.RowCount(); ++row) {
    ASSERT_EQ(select.ReadRow(row), 0);
    std::u16string headword = *select.Text(1);
    EXPECT_LE(collation.Compare(previous, headword), 0)
        << Utf16ToUtf8(previous) << " > " << Utf16ToUtf8(headword);
    previous = headword;
  }
  // The description memo reads through the result row.
  ASSERT_EQ(select.ReadRow(1), 0);
  const std::u16string first = *select.Text(1);
  auto entry = std::find_if(FEntries.begin(), FEntries.end(),
                            [&](const lapora::LexiconEntry& e) { return e.Headword == first; });
  ASSERT_NE(entry, FEntries.end());
  // The memo store keeps line breaks as CR LF.
  std::u16string description = *select.Text(2);
  std::erase(description, u'\r');
  EXPECT_EQ(description, entry->Description);
}

TEST_F(LexiconQuery, SearchIgnoresLetterCaseInHeadwordAndDescription) {
  for (std::u16string word : {u"könyv", u"nyomda", u"papír"}) {
    std::vector<std::u16string> found = Headwords(Search(word));
    ASSERT_FALSE(found.empty()) << Utf16ToUtf8(word);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return TBdxCollation::Get(u"Hungarian_ci_as").Compare(a, b) < 0;
    }));
    std::vector<std::u16string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Holding(word)) << Utf16ToUtf8(word);
    const TBdxCollation& collation = TBdxCollation::Get(u"Hungarian_ci_as");
    EXPECT_EQ(Headwords(Search(collation.Upper(word))), found);
  }
  EXPECT_TRUE(Headwords(Search(u"nincs ilyen szó sehol")).empty());
}

TEST_F(LexiconQuery, SearchTakesQuotesAndWildcards) {
  EXPECT_EQ(Headwords(Search(u"'"), true), Holding(u"'"));
  // "%" and "_" keep their meaning: every entry has a headword.
  EXPECT_EQ(Headwords(Search(u"%")).size(), 1525u);
  EXPECT_EQ(Headwords(Search(u"_")).size(), 1525u);
  std::vector<std::u16string> pattern = Headwords(Search(u"ny_md"), true);
  std::vector<std::u16string> literal = Holding(u"nyomd");
  EXPECT_FALSE(literal.empty());
  EXPECT_TRUE(std::includes(pattern.begin(), pattern.end(), literal.begin(), literal.end()));
}

}  // namespace
}  // namespace brindex::querytest
