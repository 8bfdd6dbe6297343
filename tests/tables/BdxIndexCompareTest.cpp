// The order of index entries: collations, null bytes by level, descending and
// variable-size components, numeric types, and record numbers as the last criterion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BdxCollation.h"
#include "BdxDataTypes.h"
#include "BdxDataValue.h"
#include "BdxDefinitions.h"
#include "BdxIndexCompare.h"
#include "BdxIndexKey.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {
namespace {

// An entry: record number, then the given key bytes.
std::vector<uint8_t> Entry(int32_t recordNo, const std::vector<uint8_t>& key) {
  // The record number fills the first four bytes and the key starts at offset 4, so every entry is
  // the key size plus four (252 + 4 = 256 below) and UsedSize is handed the entry pointer plus 4.
  std::vector<uint8_t> entry(4 + key.size());
  TqwMemory::WriteInt32(entry.data(), 0, recordNo);
  std::copy(key.begin(), key.end(), entry.begin() + 4);
  return entry;
}

// A level-6 ansi string image of a column with maximum length 250 and a null byte.
std::vector<uint8_t> AnsiImage(const std::u16string& text, int size = 252, bool null = false) {
  // An all-zero image is the NULL form: null byte 0, length 0, zero padding. The default 252 bytes
  // are the null byte, the length byte and 250 characters.
  std::vector<uint8_t> image(size_t(size), 0);
  if (null) return image;
  // The length is one byte and the copy lands inside the fixed image, so texts must stay within
  // 250 bytes after conversion to code page 1250.
  std::string bytes = Utf16ToCodePage(text, 1250);
  image[0] = 1;
  image[1] = uint8_t(bytes.size());
  std::copy(bytes.begin(), bytes.end(), image.begin() + 2);
  return image;
}

// Reduces comparer results to -1, 0 or 1, so expectations do not depend on the magnitude a
// comparison returns.
int Sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

TEST(IndexCompareTest, HungarianCollationOrdersTheLexiconHeadwords) {
  TBdxIndexComparer comparer;
  // A 252-byte string component with a null byte, compared under a Hungarian case-insensitive,
  // accent-sensitive collation.
  TBdxKeyComponent text{ctString, 252, false, true, 1, &TBdxCollation::Get(u"Hungarian_ci_as"), 0};
  comparer.Setup(6, false, {text});
  // The headwords are listed in the order the collation must give. Case-insensitivity shows where
  // "ÁKV" falls between "aktuális kiadvány" and "akvarell".
  std::vector<std::u16string> words = {u"\u201EK\u00F6nyvet post\u00E1n\u201D",
                                       u"100%",
                                       u"abbreviat\u00FAra",
                                       u"\u00E1b\u00E9c\u00E9 (r\u00E9g.: abc)",
                                       u"\u00E1b\u00E9c\u00E9sk\u00F6nyv",
                                       u"akt",
                                       u"akta",
                                       u"aktivizmus",
                                       u"aktu\u00E1lis kiadv\u00E1ny",
                                       u"\u00C1KV",
                                       u"akvarell"};
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    // The earlier word gets record number 100 and the later one gets 1. On a key tie the record
    // numbers would put a after b, so a negative result can only come from the keys.
    auto a = Entry(100, AnsiImage(words[i])), b = Entry(1, AnsiImage(words[i + 1]));
    EXPECT_LT(comparer.Compare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size())), 0)
        << Utf16ToUtf8(words[i]) << " < " << Utf16ToUtf8(words[i + 1]);
  }
}

TEST(IndexCompareTest, EqualKeysFallBackToRecordNumbersAndClearUnique) {
  TBdxIndexComparer comparer;
  // One 4-byte integer component with no null byte, so the entries are 8 bytes.
  comparer.Setup(6, false, {{ctInteger, 4, false, false, 1, nullptr, 0}});
  std::vector<uint8_t> key(4);
  TqwMemory::WriteInt32(key.data(), 0, 77);
  auto a = Entry(3, key), b = Entry(12, key);
  bool unique = true;
  // The keys are both 77, so record numbers 3 < 12 decide the order, and IndexLess clears unique
  // to report the key tie.
  EXPECT_TRUE(comparer.IndexLess(a.data(), 8, b.data(), 8, unique));
  EXPECT_FALSE(unique);
  EXPECT_GT(comparer.Compare(b.data(), 8, a.data(), 8), 0);
  // The same entry, including its record number, compares equal.
  EXPECT_EQ(comparer.Compare(a.data(), 8, a.data(), 8), 0);
  TqwMemory::WriteInt32(key.data(), 0, 78);
  auto c = Entry(1, key);
  unique = true;
  // Keys 77 < 78 decide here, and unique keeps the true it was reset to, because only a key tie
  // clears it.
  EXPECT_TRUE(comparer.IndexLess(b.data(), 8, c.data(), 8, unique));
  EXPECT_TRUE(unique);
}

TEST(IndexCompareTest, NullBytesByLevel) {
  // An integer column with a null byte: first at level 6, last below.
  struct Case {
    int level;
    std::vector<uint8_t> x, y;
    int expected;
  };
  // At level 6 the presence byte comes first and a NULL's value is zeroed, so two NULLs have
  // identical bytes.
  auto level6 = [](bool present, int32_t value) {
    std::vector<uint8_t> image(5, 0);
    image[0] = present ? 1 : 0;
    TqwMemory::WriteInt32(image.data(), 1, present ? value : 0);
    return image;
  };
  // Below level 6 the value comes first and the presence byte sits at offset 4.
  auto older = [](bool present, int32_t value) {
    std::vector<uint8_t> image(5, 0);
    TqwMemory::WriteInt32(image.data(), 0, value);
    image[4] = present ? 1 : 0;
    return image;
  };
  // The expectations show the level rule. At level 5 the trailing presence byte is compared before
  // the value, so NULL 100 sorts before -5. At level 3 the value is compared first (1 before 2
  // even though 2 is NULL), and the byte only breaks ties.
  std::vector<Case> cases = {
      {6, level6(false, 0), level6(true, -5), -1},  // NULL before every value
      {6, level6(false, 0), level6(false, 0), 0},   // two NULLs are equal
      {6, level6(true, 3), level6(true, -5), 1},
      {5, older(false, 100), older(true, -5), -1},  // the last bytes decide
      {4, older(true, 1), older(true, 2), -1},
      {3, older(true, 1), older(false, 2), -1},  // the value first at level 3
      {3, older(false, 2), older(true, 2), -1},  // the last byte breaks ties
  };
  for (const Case& c : cases) {
    TBdxIndexComparer comparer;
    // Size 5 covers the four-byte value plus the presence byte, which gives 9-byte entries.
    comparer.Setup(c.level, false, {{ctInteger, 5, false, true, 1, nullptr, 0}});
    auto x = Entry(1, c.x), y = Entry(1, c.y);
    EXPECT_EQ(Sign(comparer.Compare(x.data(), 9, y.data(), 9)), c.expected) << c.level;
  }
}

TEST(IndexCompareTest, DescendingComponentsInvertOnlyTheirOwnResult) {
  TBdxIndexComparer comparer;
  // The first component is a descending smallint and the second an ascending byte, 3 key bytes in
  // all.
  comparer.Setup(
      6, false,
      {{ctSmallInt, 2, true, false, 1, nullptr, 0}, {ctByte, 1, false, false, 1, nullptr, 0}});
  auto make = [](int16_t first, uint8_t second) {
    std::vector<uint8_t> key(3);
    TqwMemory::WriteInt16(key.data(), 0, first);
    key[2] = second;
    return Entry(1, key);
  };
  // Against b, descending order puts 5 before -3. Against c the first components tie at 5, and the
  // second still compares ascending, 1 < 2.
  auto a = make(5, 1), b = make(-3, 0), c = make(5, 2);
  EXPECT_LT(comparer.Compare(a.data(), 7, b.data(), 7), 0) << "5 before -3 descending";
  EXPECT_LT(comparer.Compare(a.data(), 7, c.data(), 7), 0) << "second component ascending";
}

TEST(IndexCompareTest, VariableSizeStringComponentsUseTheirLength) {
  // Two string components packed by their used size; a NULL one takes one byte.
  TBdxKeyComponent text{ctString, 22, false, true, 1, nullptr, 0};
  TBdxIndexComparer comparer;
  // With variable size, each component follows the previous one at its used size instead of at a
  // fixed 22-byte offset.
  comparer.Setup(6, true, {text, text});
  auto pack = [](std::vector<std::pair<bool, std::string>> parts) {
    // 44 bytes fit two full-size components. Unused space stays zero.
    std::vector<uint8_t> key(44, 0);
    size_t at = 0;
    for (auto& [present, value] : parts) {
      // A NULL takes only its null byte, so the next component starts right after it.
      if (!present) {
        key[at++] = 0;
        continue;
      }
      key[at++] = 1;
      key[at++] = uint8_t(value.size());
      for (char ch : value) key[at++] = uint8_t(ch);
    }
    return Entry(1, key);
  };
  auto a = pack({{true, "ab"}, {true, "z"}});
  auto b = pack({{true, "ab"}, {true, "zz"}});
  auto c = pack({{false, ""}, {true, "a"}});
  auto d = pack({{false, ""}, {true, "b"}});
  // "ab" uses the null byte, the length byte and two characters, 4 bytes. The NULL in c uses 1.
  EXPECT_EQ(comparer.UsedSize(text, a.data() + 4, 44), 4);
  EXPECT_EQ(comparer.UsedSize(text, c.data() + 4, 44), 1);
  // The first components are equal, so the second decides, and "z" sorts before "zz".
  EXPECT_LT(comparer.Compare(a.data(), 48, b.data(), 48), 0);
  // A NULL first component sorts before any present value.
  EXPECT_LT(comparer.Compare(c.data(), 48, a.data(), 48), 0);
  // Both first components are NULL, so the second is read from offset 1 and "a" sorts before "b".
  EXPECT_LT(comparer.Compare(c.data(), 48, d.data(), 48), 0) << "the second component after NULL";
}

TEST(IndexCompareTest, NumericTypesAndGuids) {
  struct Case {
    int16_t type;
    int32_t size;
    std::vector<uint8_t> x, y;
    int expected;
  };
  auto i64 = [](int64_t v) {
    std::vector<uint8_t> b(8);
    TqwMemory::WriteInt64(b.data(), 0, v);
    return b;
  };
  auto dbl = [](double v) {
    std::vector<uint8_t> b(8);
    TqwMemory::WriteDouble(b.data(), 0, v);
    return b;
  };
  // A day count in the first four bytes and milliseconds in the next. The cases show the day
  // compared first: (99, 500) sorts before (100, 4).
  auto stamp = [](int32_t date, int32_t ms) {
    std::vector<uint8_t> b(8);
    TqwMemory::WriteInt32(b.data(), 0, date);
    TqwMemory::WriteInt32(b.data(), 4, ms);
    return b;
  };
  // Data1 0x80000000 sorting after 1 shows an unsigned comparison. The last byte decides when all
  // else is equal.
  auto guid = [](uint32_t d1, uint8_t last) {
    std::vector<uint8_t> b(16);
    TqwMemory::WriteGuid(b.data(), 0, TGUID{d1, 0, 0, {0, 0, 0, 0, 0, 0, 0, last}});
    return b;
  };
  // A byte of 200 sorts after 100, so bytes compare unsigned. Time bytes 0xFF 0xFF read as -1 when
  // signed, so 16 minutes sort after it. Memo keys always compare equal.
  std::vector<Case> cases = {
      {ctBigInt, 8, i64(-1), i64(1), -1},
      {ctFloat, 8, dbl(2.5), dbl(-7.0), 1},
      {ctTimeStamp, 8, stamp(100, 5), stamp(100, 4), 1},
      {ctTimeStamp, 8, stamp(99, 500), stamp(100, 4), -1},
      {ctGuid, 16, guid(0x80000000u, 0), guid(1, 0), 1},
      {ctGuid, 16, guid(1, 1), guid(1, 2), -1},
      {ctByte, 1, {200}, {100}, 1},
      {ctTime, 2, {0x10, 0x00}, {0xFF, 0xFF}, 1},  // 16-bit signed minutes
      {ctMemo, 4, {1, 0, 0, 0}, {2, 0, 0, 0}, 0},  // not comparable: equal
  };
  for (const Case& c : cases) {
    TBdxIndexComparer comparer;
    comparer.Setup(6, false, {{c.type, c.size, false, false, 1, nullptr, 0}});
    auto x = Entry(1, c.x), y = Entry(1, c.y);
    EXPECT_EQ(Sign(comparer.CompareKeys(x.data(), int32_t(x.size()), y.data(), int32_t(y.size()))),
              c.expected)
        << c.type;
  }
}

TEST(IndexCompareTest, TruncatedEntriesNeverReadBeyondTheirSize) {
  TBdxIndexComparer comparer;
  comparer.Setup(6, true, {{ctString, 252, false, true, 1, nullptr, 0}});
  // Seven bytes: record number 1, presence byte, a length claiming 250 characters, and one
  // character.
  std::vector<uint8_t> shortEntry = {1, 0, 0, 0, 1, 250, 'a'};  // claims 250 characters
  auto full = Entry(2, AnsiImage(u"a"));
  int c = comparer.Compare(shortEntry.data(), int32_t(shortEntry.size()), full.data(),
                           int32_t(full.size()));
  // The real check is that no read passes the short entry's 7 bytes; the value itself is not
  // asserted.
  EXPECT_NE(c, 2);  // any answer, but no read past the 7 bytes (checked under ASan)
}

// Keys order exactly as the key column's type compares its values, for every kind of
// collation: the engine's own (empty name and "Brindex", accent-sensitive with 'ß' one
// letter), named locales, and case- and accent-insensitive variants; ansi and wide
// strings, fixed and variable-size keys, levels 5 and 6.
TEST(IndexCompareTest, KeysOrderAsTheColumnTypeComparesForEveryCollation) {
  const std::vector<std::u16string> collations = {
      u"",       u"Brindex",      u"Brindex_CS",      u"Brindex_AI",
      u"German", u"French_CI_AI", u"Hungarian_CS_AS", u"English_AI"};
  // The pairs cover accents, 'ß', case, an empty string and an equal pair, so each collation's
  // sensitivity is exercised.
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"resume", u"r\u00E9sum\u00E9"},
      {u"Strasse", u"Stra\u00DFe"},
      {u"abc", u"ABC"},
      {u"cote", u"c\u00F4te"},
      {u"Muller", u"M\u00FCller"},
      {u"a", u"b"},
      {u"", u"a"},
      {u"\u00C1rok", u"arok"},
      {u"ab", u"ab"}};
  for (const std::u16string& collation : collations) {
    for (int level : {5, 6}) {
      for (int16_t type : {ctString, ctWideString}) {
        TBdxColumnDefs columns;
        columns.Add(BuildColumnDef(columns, ColumnSpec(u"S", type, true, 40), level, collation,
                                   DefaultExpressionFactory()));
        const TBdxColumnDef& column = columns[0];
        for (bool varSize : {false, true}) {
          // Variable-size keys are tested only at level 6, so level 5 runs only the fixed layout.
          if (varSize && level < 6) continue;
          TBdxSortDef def(u"S");
          def.ParseSpecification(u"S", columns, level, DefaultExpressionFactory());
          def.IsVarSize = varSize;
          TBdxIndexComparer comparer;
          comparer.Setup(level, varSize, KeyComponents(def, &columns));
          for (const auto& [left, right] : pairs) {
            // Both values are written through references into buffers of the column's size, as a
            // record would hold them.
            std::vector<uint8_t> recordX(size_t(column.Size())), recordY = recordX;
            TBdxDataValue x, y;
            column.DataType()->SetReference(x, recordX.data());
            column.DataType()->SetReference(y, recordY.data());
            column.DataType()->SetWideString(x, left);
            column.DataType()->SetWideString(y, right);
            // Shifting CompareTo by kCompareEqual makes equal values 0. Matching Sign of the
            // comparer requires this difference to be -1, 0 or 1.
            const int expected =
                column.DataType()->CompareTo(x, y, column.DataType()) - kCompareEqual;
            std::vector<uint8_t> entryX(size_t(def.Size())), entryY = entryX;
            // The record numbers differ (1 and 2), yet the equal pair "ab"/"ab" expects 0, so
            // CompareKeys compares keys alone.
            CalcIndexInfo(recordX.data(), def, columns, level, entryX.data(), 1);
            CalcIndexInfo(recordY.data(), def, columns, level, entryY.data(), 2);
            EXPECT_EQ(
                Sign(comparer.CompareKeys(entryX.data(), def.Size(), entryY.data(), def.Size())),
                expected)
                << "\"" << Utf16ToUtf8(collation) << "\" level " << level << " type " << type
                << (varSize ? " variable: " : " fixed: ") << Utf16ToUtf8(left) << " / "
                << Utf16ToUtf8(right);
          }
        }
      }
    }
  }
}

TEST(IndexCompareTest, AComponentWithoutCollationComparesAsTheEnginesOwn) {
  // An index file read without its table's columns keeps no collation: its string keys
  // still tell accents apart and keep 'ß' as one letter.
  TBdxIndexComparer comparer;
  // A null collation pointer stands for a component read without its table's columns.
  comparer.Setup(6, false, {{ctString, 252, false, true, 1, nullptr, 0}});
  auto resume = Entry(1, AnsiImage(u"resume")), accented = Entry(2, AnsiImage(u"r\u00E9sum\u00E9"));
  // The unaccented word sorts before the accented one, so accents still count.
  EXPECT_LT(comparer.CompareKeys(resume.data(), 256, accented.data(), 256), 0);
  auto strasse = Entry(1, AnsiImage(u"Strasse")), sharp = Entry(2, AnsiImage(u"Stra\u00DFe"));
  // Only inequality is asserted: "ss" and 'ß' must differ, whatever their order.
  EXPECT_NE(comparer.CompareKeys(strasse.data(), 256, sharp.data(), 256), 0);
}

}  // namespace
}  // namespace brindex
