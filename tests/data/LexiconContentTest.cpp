// The lexicon's content: the source format, and the rules every entry must keep
// (count, unique headwords, lengths, and texts that the table's code page can hold).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <fstream>
#include <map>

#include "LexiconSource.h"
#include "TempDir.h"
#include "qwText.h"

namespace lapora {
namespace {

TEST(LexiconSource, ParsesEntriesAndKeepsInnerLineBreaks) {
  brindex::testing::TempDir dir;
  std::ofstream(dir / "a.txt") << "# comment\n\n** első\n\nEgy sor.\r\n\nMásik bekezdés.\n\n"
                                  "** második\nLeírás.\n";
  std::ofstream(dir / "b.md") << "not an entry file";
  std::vector<LexiconEntry> entries = ReadLexiconDirectory(dir.Path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Headword, u"első");
  EXPECT_EQ(entries[0].Description, u"Egy sor.\n\nMásik bekezdés.");
  EXPECT_EQ(entries[0].Source, "a.txt:3");
  EXPECT_EQ(entries[1].Description, u"Leírás.");

  std::ofstream(dir / "c.txt") << "stray text\n** x\ny\n";
  EXPECT_THROW(ReadLexiconDirectory(dir.Path()), LexiconFormatError);
}

std::u16string Folded(const std::u16string& text) {
  std::u16string out(text.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

TEST(LexiconContent, HasEveryEntry) {
  EXPECT_EQ(ReadLexiconDirectory(LEXICON_DIR).size(), 1525u);
}

TEST(LexiconContent, EveryEntryKeepsTheRules) {
  std::vector<LexiconEntry> entries = ReadLexiconDirectory(LEXICON_DIR);
  std::map<std::u16string, std::string> seen;
  for (const LexiconEntry& entry : entries) {
    SCOPED_TRACE(entry.Source);
    EXPECT_FALSE(entry.Headword.empty());
    EXPECT_LE(entry.Headword.size(), 250u);
    EXPECT_GE(entry.Description.size(), 150u);
    EXPECT_LE(entry.Description.size(), 2000u);
    for (const std::u16string& text : {entry.Headword, entry.Description}) {
      EXPECT_EQ(brindex::CodePageToUtf16(brindex::Utf16ToCodePage(text, 1250), 1250), text)
          << "not in code page 1250: " << brindex::Utf16ToUtf8(text).substr(0, 60);
    }
    auto [previous, fresh] = seen.emplace(Folded(entry.Headword), entry.Source);
    EXPECT_TRUE(fresh) << "headword repeats the one at " << previous->second;
  }
}

}  // namespace
}  // namespace lapora
