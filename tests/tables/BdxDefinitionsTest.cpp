// Column, sort and constraint definitions: image sizes and option bits, the column list,
// the rules for new columns and index definitions, specification texts, the 50-byte
// descriptor and the expression hooks.
#include <gtest/gtest.h>

#include <functional>

#include "BdxDefinitions.h"
#include "BdxError.h"
#include "EngineCode.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::EngineCode;

// Every column in these tests is built with the same collation name and the default expression
// factory; the table level defaults to 6.
std::unique_ptr<TBdxColumnDef> Build(const TBdxColumnDefs& columns, const TBdxColumnSpec& spec,
                                     int level = 6) {
  return BuildColumnDef(columns, spec, level, u"Hungarian_ci_as", DefaultExpressionFactory());
}

// A nullable string of 250 takes 250 bytes plus 1 length byte plus 1 null byte, giving 252. The
// memo then sits at offset 252 and takes 4, so the record is 256 bytes. The nullable string
// carries option bit 0x08 on top of the 0x20 both columns share.
TEST(ColumnDefTest, LexiconColumnsHaveTheirStoredSizesAndOptions) {
  TBdxColumnDefs columns;
  columns.Add(Build(columns, ColumnSpec(u"CIMSZO", ctString, true, 250)));
  columns.Add(Build(columns, ColumnSpec(u"LEIRAS", ctMemo)));
  EXPECT_EQ(columns[0].Size(), 252);
  EXPECT_EQ(columns[0].Options(), 0x28u);
  EXPECT_EQ(columns[0].Position(), 0);
  EXPECT_EQ(columns[0].CollationName(), u"Hungarian_ci_as");
  EXPECT_EQ(static_cast<TBdxTextColumnDef&>(columns[0]).MaxLength(), 250);
  EXPECT_EQ(columns[1].Size(), 4);
  EXPECT_EQ(columns[1].Options(), 0x20u);
  EXPECT_EQ(columns[1].Position(), 252);
  EXPECT_EQ(columns.GetRecordSize(), 256);
}

// Worked sizes: a string of up to 255 takes its length plus 1 and from 256 its length plus 2, plus
// a null byte when nullable. A wide string of 10 takes 2 per character plus 2, giving 22. Blobs,
// memos, dates and record ids take 4 with no null byte. Integers, guids and times default to
// nullable and add one byte. A time takes 3 at precision 2 and 5 at precision 3.
TEST(ColumnDefTest, ImageSizesFollowTypeAndNullByte) {
  struct Case {
    TBdxColumnSpec spec;
    int level;
    int size;
    bool nullByte;
  };
  TBdxColumnSpec time2 = ColumnSpec(u"T", ctTime);
  time2.Precision = 2;
  TBdxColumnSpec time3 = ColumnSpec(u"T", ctTime);
  time3.Precision = 3;
  const Case cases[] = {
      {ColumnSpec(u"C", ctChar, true), 6, 2, true},
      {ColumnSpec(u"C", ctChar, false), 6, 1, false},
      {ColumnSpec(u"S", ctString, false, 255), 6, 256, false},
      {ColumnSpec(u"S", ctString, false, 256), 6, 258, false},
      {ColumnSpec(u"S", ctString, true, 256), 6, 259, true},
      {ColumnSpec(u"W", ctWideString, true, 10), 6, 23, true},
      {ColumnSpec(u"W", ctWideString, false, 10), 6, 22, false},
      {ColumnSpec(u"B", ctBlob), 6, 4, false},
      {ColumnSpec(u"M", ctWideMemo), 6, 4, false},
      {time2, 6, 3, true},
      {time3, 6, 5, true},
      {ColumnSpec(u"I", ctInteger), 6, 5, true},
      {ColumnSpec(u"D", ctDate), 6, 4, false},
      {ColumnSpec(u"G", ctGuid), 6, 17, true},
      {ColumnSpec(u"R", ctRecordId, false), 6, 4, false},
  };
  for (const Case& c : cases) {
    TBdxColumnDefs columns;
    auto column = Build(columns, c.spec, c.level);
    EXPECT_EQ(column->Size(), c.size) << Utf16ToUtf8(c.spec.Name) << " type " << c.spec.ColumnType;
    EXPECT_EQ(column->HasNullByte(), c.nullByte) << c.spec.ColumnType;
    // For blobs and wide memos the column's size is not expected to match its data type's
    // DataSize; every other type must agree.
    if (c.spec.ColumnType != ctBlob && c.spec.ColumnType != ctWideMemo) {
      EXPECT_EQ(column->Size(), column->DataType()->DataSize()) << c.spec.ColumnType;
    }
  }
}

// Making a memo nullable sets only cdoNullable, with no null byte. An integer gains both bits and
// grows from 4 to 5 bytes, and clearing nullable drops both again.
TEST(ColumnDefTest, NullableAndLevelChangesKeepTheNullByteRule) {
  TBdxColumnDefs columns;
  auto memo = Build(columns, ColumnSpec(u"M", ctMemo, false));
  memo->SetNullable(true, 6);
  EXPECT_EQ(memo->Options() & (cdoNullByte | cdoNullable), cdoNullable);
  auto number = Build(columns, ColumnSpec(u"N", ctInteger, false));
  EXPECT_EQ(number->Size(), 4);
  number->SetNullable(true, 6);
  EXPECT_EQ(number->Options() & (cdoNullByte | cdoNullable), cdoNullByte | cdoNullable);
  EXPECT_EQ(number->Size(), 5);
  number->SetNullable(false, 6);
  EXPECT_EQ(number->Options() & (cdoNullByte | cdoNullable), 0u);

  // A null byte forced by hand onto a level-5 date is cleared when the table level moves to 6, and
  // the data type follows the new level.
  auto date = Build(columns, ColumnSpec(u"D", ctDate), 5);
  date->SetOptions(date->Options() | cdoNullByte);
  date->SetTableLevel(6);
  EXPECT_EQ(date->Options() & cdoNullByte, 0u);
  EXPECT_EQ(date->DataType()->Level(), 6);
}

// A column with a source but no option bits gets an initialization (default) purpose. Calculated
// plus cdoOnAppend gives appending, and calculated alone gives updating. A column without a source
// has no purposes.
TEST(ColumnDefTest, CalculationPurposesFollowOptionBits) {
  struct Case {
    uint32_t options;
    uint8_t purposes;
  };
  for (Case c : {Case{0, clpInitialization}, Case{cdoCalculated | cdoOnAppend, clpAppending},
                 Case{cdoCalculated, clpUpdating}}) {
    TBdxColumnDefs columns;
    TBdxColumnSpec spec = ColumnSpec(u"X", ctInteger);
    spec.Options = c.options;
    spec.Source = u"1 + 1";
    auto column = Build(columns, spec);
    EXPECT_EQ(column->CalculationPurposes(), c.purposes) << c.options;
  }
  TBdxColumnDefs columns;
  EXPECT_EQ(Build(columns, ColumnSpec(u"X", ctInteger))->CalculationPurposes(), 0);
}

// Alpha, a non-null integer, takes 4 bytes, so Beta sits at 4. Beta, a nullable string of 10,
// takes 12, so Gamma sits at 16. Find matches names without regard to case.
TEST(ColumnDefTest, ColumnListPositionsNamesAndTypes) {
  TBdxColumnDefs columns;
  columns.Add(Build(columns, ColumnSpec(u"Alpha", ctInteger, false)));
  columns.Add(Build(columns, ColumnSpec(u"Beta", ctString, true, 10)));
  columns.Add(Build(columns, ColumnSpec(u"Gamma", ctFloat)));
  EXPECT_EQ(columns[1].Position(), 4);
  EXPECT_EQ(columns[2].Position(), 16);
  EXPECT_EQ(columns.Find(u"BETA"), 1);
  EXPECT_EQ(columns.Find(u"delta"), -1);
  EXPECT_EQ(columns.FindFirst(ctFloat), &columns[2]);
  EXPECT_EQ(columns.FindFirst(ctMemo), nullptr);
  // Deleting a column recomputes the positions of the ones after it, so Gamma moves from 16 to 12.
  columns.Delete(0);
  EXPECT_EQ(columns[0].Position(), 0);
  EXPECT_EQ(columns[1].Position(), 12);
  // Copying the list duplicates the column objects rather than sharing them.
  TBdxColumnDefs copy = columns;
  EXPECT_EQ(copy.GetRecordSize(), columns.GetRecordSize());
  EXPECT_NE(&copy[0], &columns[0]);
}

// CalcEnumValueList joins the values with the given separator. GetEnumValue is case-insensitive
// and 1-based, answering 0 for an unknown value.
TEST(ColumnDefTest, EnumerationValuesJoinAndLookUp) {
  TBdxColumnDefs columns;
  TBdxColumnSpec spec = ColumnSpec(u"E", ctEnum);
  spec.EnumValues = {u"red", u"green", u"blue"};
  auto column = Build(columns, spec);
  auto& enumeration = dynamic_cast<TBdxEnumColumnDef&>(*column);
  EXPECT_EQ(enumeration.CalcEnumValueList(u';'), u"red;green;blue");
  EXPECT_EQ(enumeration.GetEnumValue(u"GREEN"), 2);
  EXPECT_EQ(enumeration.GetEnumValue(u"black"), 0);
}

// Each case expects the engine code of the rule the spec breaks, or 0 where Build accepts it. Name
// length, characters and nullability are tried at several table levels, along with collations,
// defaults, sizes, enum values and links. The existing column is "Name", so "NAME" counts as a
// duplicate (71).
TEST(ColumnRulesTest, NewColumnsAreCheckedInOrder) {
  TBdxColumnDefs existing;
  existing.Add(Build(existing, ColumnSpec(u"Name", ctString, true, 20)));
  auto withSource = [](TBdxColumnSpec spec, std::u16string source, uint32_t options = 0) {
    spec.Source = std::move(source);
    spec.Options = options;
    return spec;
  };
  auto withCollation = [](TBdxColumnSpec spec, std::u16string collation) {
    spec.CollationName = std::move(collation);
    return spec;
  };
  auto withValues = [](TBdxColumnSpec spec, size_t count, size_t length) {
    for (size_t i = 0; i < count; ++i)
      spec.EnumValues.push_back(std::u16string(length, u'a' + i % 26));
    return spec;
  };
  TBdxColumnSpec time = ColumnSpec(u"T", ctTime);
  time.Precision = 3;
  TBdxColumnSpec recordId = ColumnSpec(u"Id", ctRecordId, false);
  recordId.StartValue = 0;
  struct Case {
    const char* what;
    TBdxColumnSpec spec;
    int level;
    int code;
  };
  // Sizes are told apart: a non-null string of 32765 fails the length rule (117), while 32764
  // passes it. With the 22-byte Name column already present, 32764 is then refused as a record too
  // large (59).
  const Case cases[] = {
      {"empty name", ColumnSpec(u"", ctInteger), 6, 173},
      {"space below level 4", ColumnSpec(u"a b", ctInteger), 3, 173},
      {"digit first below level 4", ColumnSpec(u"1a", ctInteger), 3, 173},
      {"space at level 4", ColumnSpec(u"a b", ctInteger), 4, 0},
      {"41 characters", ColumnSpec(std::u16string(41, u'x'), ctInteger), 6, 173},
      {"nullable string at level 3", ColumnSpec(u"S", ctString, true, 5), 3, 117},
      {"nullable record id", ColumnSpec(u"R", ctRecordId, true), 6, 117},
      {"collation below level 6", withCollation(ColumnSpec(u"S", ctString, true, 5), u"German"), 5,
       117},
      {"unknown collation", withCollation(ColumnSpec(u"S", ctString, true, 5), u"Klingon_ci"), 6,
       138},
      {"integer at level 2", ColumnSpec(u"I", ctInteger, false), 2, 117},
      {"duplicate name", ColumnSpec(u"NAME", ctInteger), 6, 71},
      {"default at level 3", withSource(ColumnSpec(u"I", ctSmallInt), u"1"), 3, 117},
      {"computed at level 3", withSource(ColumnSpec(u"I", ctSmallInt), u"1", cdoCalculated), 3, 0},
      {"expression on a memo", withSource(ColumnSpec(u"M", ctMemo), u"'x'", cdoCalculated), 6, 117},
      {"string of length 0", ColumnSpec(u"S", ctString, true, 0), 6, 143},
      {"string of 256 at level 3", ColumnSpec(u"S", ctString, false, 256), 3, 117},
      {"string of 32765", ColumnSpec(u"S", ctString, false, 32765), 6, 117},
      {"wide string of 16383", ColumnSpec(u"W", ctWideString, false, 16383), 6, 117},
      {"16 values at level 5", withValues(ColumnSpec(u"E", ctEnum), 16, 3), 5, 117},
      {"256 values at level 6", withValues(ColumnSpec(u"E", ctEnum), 256, 3), 6, 117},
      {"value of 21 at level 5", withValues(ColumnSpec(u"E", ctEnum), 2, 21), 5, 117},
      {"value of 41 at level 6", withValues(ColumnSpec(u"E", ctEnum), 2, 41), 6, 173},
      {"time precision 3 at level 3", time, 3, 117},
      {"start value 0", recordId, 6, 117},
      {"link without target", ColumnSpec(u"L", ctLink), 6, 65},
      {"record too large", ColumnSpec(u"S", ctString, false, 32764), 6, 59},
  };
  // Build runs against the single-column list each time, so earlier cases never add columns that
  // later cases see.
  for (const Case& c : cases) {
    EXPECT_EQ(EngineCode([&] { Build(existing, c.spec, c.level); }), c.code) << c.what;
  }
}

// Nine link columns are accepted and the tenth is refused with 73. kMaxColumns one-byte columns
// fit, but one more is refused with 59.
TEST(ColumnRulesTest, TenthLinkAndThousandthColumnAreRefused) {
  TBdxColumnDefs links;
  for (int i = 0; i < 9; ++i) {
    TBdxColumnSpec link = ColumnSpec(u"L" + AsciiToUtf16(std::to_string(i)), ctLink);
    link.LinkedTable = u"@";
    links.Add(Build(links, link));
  }
  TBdxColumnSpec link = ColumnSpec(u"L9", ctLink);
  link.LinkedTable = u"@";
  EXPECT_EQ(EngineCode([&] { Build(links, link); }), 73);

  TBdxColumnDefs many;
  for (int i = 0; i < kMaxColumns; ++i) {
    many.Add(Build(many, ColumnSpec(u"B" + AsciiToUtf16(std::to_string(i)), ctByte, false)));
  }
  EXPECT_EQ(EngineCode([&] { Build(many, ColumnSpec(u"Last", ctByte, false)); }), 59);
}

// A given precision of 0 takes the level's default, 3 at level 6 and 2 at level 3. A precision of
// 1 is raised to 2 and 7 is lowered to 4; a 2 at level 2 or a 3 at level 4 is kept.
TEST(ColumnRulesTest, TimePrecisionIsNormalisedByLevel) {
  struct Case {
    int given, level, stored;
  };
  for (Case c :
       {Case{0, 6, 3}, Case{0, 3, 2}, Case{1, 6, 2}, Case{2, 2, 2}, Case{3, 4, 3}, Case{7, 6, 4}}) {
    EXPECT_EQ(NormalizeTimePrecision(u"T", c.given, c.level), c.stored)
        << c.given << "/" << c.level;
  }
}

class SortDefTest : public ::testing::Test {
 protected:
  SortDefTest() {
    // The sizes noted here are the ones the sort items must carry, and they add up in the key
    // sizes checked below.
    columns.Add(Build(columns, ColumnSpec(u"Name", ctString, true, 20)));      // size 22
    columns.Add(Build(columns, ColumnSpec(u"Age", ctInteger)));                // size 5
    columns.Add(Build(columns, ColumnSpec(u"Title", ctWideString, true, 8)));  // size 19
  }
  TBdxSortDef Parse(const std::u16string& text, int level = 6) {
    TBdxSortDef def(u"idx");
    def.ParseSpecification(text, columns, level, DefaultExpressionFactory());
    return def;
  }
  TBdxColumnDefs columns;
};

// Column numbers are 1-based, so $2 is Age. A leading minus marks descending, and ${...} quotes a
// name. Size is 4 plus the item sizes: 4+22+5+19+5 = 55. An empty specification has no levels and
// only the 4. An unknown name is refused with 98.
TEST_F(SortDefTest, SpecificationItemsInEveryAcceptedForm) {
  TBdxSortDef def = Parse(u"-Name, ${age}, 3:5, $2");
  ASSERT_EQ(def.LevelCount(), 4);
  EXPECT_EQ(def.Items[0], (TBdxSortItem{1, 22, ctString, true}));
  EXPECT_EQ(def.Items[1], (TBdxSortItem{2, 5, ctInteger, false}));
  EXPECT_EQ(def.Items[2], (TBdxSortItem{3, 19, ctWideString, false}));
  EXPECT_EQ(def.Items[3].ColumnNo, 2);
  EXPECT_EQ(def.Size(), 4 + 22 + 5 + 19 + 5);
  EXPECT_EQ(EngineCode([&] { Parse(u"Name, Missing"); }), 98);
  EXPECT_EQ(Parse(u"").LevelCount(), 0);
  EXPECT_EQ(Parse(u"").Size(), 4);
}

// The flags choose plain names versus ${...}, names versus column numbers, how sizes are shown,
// and reversed directions. The last call flips both directions, giving "$1, -$2".
TEST_F(SortDefTest, SpecificationTextForms) {
  TBdxSortDef def = Parse(u"-Name, Age");
  EXPECT_EQ(def.CalcSpecification(columns, true, false, 0, false), u"-Name, Age");
  EXPECT_EQ(def.CalcSpecification(columns, false, false, 0, false), u"-${Name}, ${Age}");
  EXPECT_EQ(def.CalcSpecification(columns, true, true, 0, false), u"-1, 2");
  EXPECT_EQ(def.CalcSpecification(columns, false, true, 0, true), u"$1, -$2");
  // Mode 2 always appends the size in characters. Name's 22 bytes give 21 and Title's 19 wide
  // bytes give 8, while Age has no suffix beyond its own 5.
  EXPECT_EQ(def.CalcSpecification(columns, true, false, 2, false), u"-Name:21, Age:5");
  def.Items[0].Size = 11;
  // Mode 1 writes a size only where an item differs from its column. A size of 11 bytes shows as
  // Name:10 and Age stays bare. An unknown column number prints as "?".
  EXPECT_EQ(def.CalcSpecification(columns, true, false, 1, false), u"-Name:10, Age");
  TBdxSortDef wide = Parse(u"Title");
  EXPECT_EQ(wide.CalcSpecification(columns, true, false, 2, false), u"Title:8");
  def.Items[1].ColumnNo = 9;
  EXPECT_EQ(def.CalcSpecification(columns, true, false, 0, false), u"-Name, ?");
}

// Inside parentheses a leading @ selects the procedural syntax and is kept in the specification
// but not in the source; without it the expression is SQL. A calculated key parsed at level 5
// takes 4 + 256. Covers compares the calculations: a copy covers its origin, but a different
// syntax does not.
TEST_F(SortDefTest, CalculatedSpecificationKeepsTheLanguageMark) {
  TBdxSortDef procedural = Parse(u"(@Upper(Name))", 6);
  EXPECT_TRUE(procedural.IsCalculated);
  EXPECT_EQ(procedural.Calculation()->Syntax(), tesBrindexPL);
  EXPECT_EQ(procedural.Calculation()->Source(), u"Upper(Name)");
  EXPECT_EQ(procedural.CalcSpecification(columns, true, false, 0, false), u"(@Upper(Name))");
  TBdxSortDef sql = Parse(u"(UPPER(Name))", 6);
  EXPECT_EQ(sql.Calculation()->Syntax(), tesBrindexSQL);
  EXPECT_EQ(sql.CalcSpecification(columns, true, false, 0, false), u"(UPPER(Name))");
  EXPECT_EQ(Parse(u"(x)", 5).Size(), 4 + 256);
  TBdxSortDef copy(sql);
  bool reverse = false;
  EXPECT_EQ(copy.Covers(sql, false, reverse), 1);
  EXPECT_EQ(procedural.Covers(sql, false, reverse), 0);
}

// Covers answers 1 when the other definition is a leading part of this one. Flipping every
// direction matches only when reversing is allowed, and then it sets reverse; mixed directions
// never match. A shorter order cannot cover a longer one.
TEST_F(SortDefTest, CoversAndEqualsWithDirections) {
  bool reverse = true;
  TBdxSortDef order = Parse(u"Name, Age, Title");
  EXPECT_EQ(order.Covers(Parse(u"Name, Age"), false, reverse), 1);
  EXPECT_FALSE(reverse);
  EXPECT_EQ(order.Covers(Parse(u"Name, Title"), false, reverse), 0);
  EXPECT_EQ(order.Covers(Parse(u"-Name, -Age"), false, reverse), 0);
  EXPECT_EQ(order.Covers(Parse(u"-Name, -Age"), true, reverse), 1);
  EXPECT_TRUE(reverse);
  EXPECT_EQ(order.Covers(Parse(u"-Name, Age"), true, reverse), 0);
  EXPECT_EQ(Parse(u"Name").Covers(order, false, reverse), 0);

  EXPECT_TRUE(order.Equals(Parse(u"Name, Age, Title"), false, reverse));
  EXPECT_FALSE(reverse);
  EXPECT_FALSE(order.Equals(Parse(u"-Name, -Age, -Title"), false, reverse));
  EXPECT_TRUE(order.Equals(Parse(u"-Name, -Age, -Title"), true, reverse));
  EXPECT_TRUE(reverse);
  TBdxSortDef unique = Parse(u"Name, Age, Title");
  unique.IsUnique = true;
  // Equals also compares IsUnique, so directions that match are not enough.
  EXPECT_FALSE(order.Equals(unique, true, reverse));
}

// Each key item takes 5 bytes: a 16-bit column number, a 16-bit size and a type byte. Name, column
// 1, descending, reads 0x8001 at byte 0, and Age starts at byte 5 with column 2. Bytes 10 and 11
// are zero, byte 14 is 0xFF, and every byte from 15 on is zero. Reading the bytes back yields an
// equal definition.
TEST_F(SortDefTest, DescriptorBytesAndRoundTrip) {
  TBdxSortDef def = Parse(u"-Name, Age");
  def.IsUnique = true;
  uint8_t vector[kVectorDataSize];
  def.GetVectorData(vector);
  EXPECT_EQ(TqwMemory::ReadUInt16(vector, 0), 0x8001);
  EXPECT_EQ(TqwMemory::ReadInt16(vector, 2), 22);
  EXPECT_EQ(vector[4], ctString);
  EXPECT_EQ(TqwMemory::ReadUInt16(vector, 5), 2);
  EXPECT_EQ(TqwMemory::ReadUInt16(vector, 10), 0);
  EXPECT_EQ(vector[14], 0xFF);
  for (int i = 15; i < kVectorDataSize; ++i) EXPECT_EQ(vector[i], 0) << i;

  TBdxSortDef back(u"idx");
  back.SetVectorData(vector, 6, nullptr);
  bool reverse = false;
  EXPECT_TRUE(back.Equals(def, false, reverse));

  // A calculated key at level 3 writes -1 where a column number would be. Byte 5 holds the source
  // length, 11 for Upper(Name). Reading it back rebuilds the calculation through the factory and
  // keeps the item size of 21.
  TBdxSortDef calculated = Parse(u"(Upper(Name))", 3);
  calculated.Items[0].Size = 21;
  calculated.Items[0].ColumnType = ctString;
  calculated.GetVectorData(vector);
  EXPECT_EQ(TqwMemory::ReadInt16(vector, 0), -1);
  EXPECT_EQ(vector[5], 11);
  TBdxSortDef calculatedBack(u"idx");
  calculatedBack.SetVectorData(vector, 3, &DefaultExpressionFactory());
  EXPECT_TRUE(calculatedBack.IsCalculated);
  EXPECT_EQ(calculatedBack.Calculation()->Source(), u"Upper(Name)");
  EXPECT_EQ(calculatedBack.Items[0].Size, 21);

  // A stored length that overruns the descriptor is refused with 134.
  vector[5] = 45;  // longer than the field
  EXPECT_EQ(EngineCode([&] { calculatedBack.SetVectorData(vector, 3, nullptr); }), 134);
}

// CheckIndexDef requires each item to match its column's number, type and size, though a string
// key may be shorter than its column (5 of 22). Variable size is refused below level 6. At level
// 3, eleven levels give 61.
TEST_F(SortDefTest, IndexDefinitionRules) {
  struct Case {
    const char* what;
    std::function<void(TBdxSortDef&)> change;
    int level;
    int code;
  };
  const Case cases[] = {
      {"valid", [](TBdxSortDef&) {}, 6, 0},
      {"variable size below level 6", [](TBdxSortDef& d) { d.IsVarSize = true; }, 5, 117},
      {"missing column", [](TBdxSortDef& d) { d.Items[1].ColumnNo = 7; }, 6, 98},
      {"wrong type", [](TBdxSortDef& d) { d.Items[1].ColumnType = ctSmallInt; }, 6, 98},
      {"wrong size", [](TBdxSortDef& d) { d.Items[1].Size = 3; }, 6, 98},
      {"short string key", [](TBdxSortDef& d) { d.Items[0].Size = 5; }, 6, 0},
      {"eleven levels at level 3",
       [](TBdxSortDef& d) {
         while (d.Items.size() < 11) d.Items.push_back(d.Items[1]);
       },
       3, 61},
      {"key above 512 at level 3",
       [](TBdxSortDef& d) {
         // Ten items of 60 bytes make a 600-byte key, over the 512 allowed at level 3, so the
         // check yields 11.
         d.Items.assign(10, d.Items[0]);
         for (auto& item : d.Items) item.Size = 60;
       },
       3, 11},
  };
  for (const Case& c : cases) {
    TBdxSortDef def = Parse(u"Name, Age");
    c.change(def);
    EXPECT_EQ(EngineCode([&] { CheckIndexDef(def, columns, c.level); }), c.code) << c.what;
  }
  // A memo column parses as a sort item but cannot be indexed, so the check yields 98.
  TBdxColumnDefs withMemo = columns;
  withMemo.Add(Build(withMemo, ColumnSpec(u"Notes", ctMemo)));
  TBdxSortDef memo(u"m");
  memo.ParseSpecification(u"Notes", withMemo, 6, DefaultExpressionFactory());
  EXPECT_EQ(EngineCode([&] { CheckIndexDef(memo, withMemo, 6); }), 98);
}

// The sys and tmp prefixes are reserved and the empty name is refused; a name with a space is
// refused at level 3. All of these give 176.
TEST(IndexNameTest, ReservedAndInvalidNames) {
  EXPECT_EQ(EngineCode([] { CheckIndexName(u"CIMSZO", 6); }), 0);
  EXPECT_EQ(EngineCode([] { CheckIndexName(u"sysIndex", 6); }), 176);
  EXPECT_EQ(EngineCode([] { CheckIndexName(u"tmpIdx1", 6); }), 176);
  EXPECT_EQ(EngineCode([] { CheckIndexName(u"", 6); }), 176);
  EXPECT_EQ(EngineCode([] { CheckIndexName(u"with space", 3); }), 176);
}

// At level 6 a leading @ marks the procedural syntax and is stripped from the source; plain text
// there is SQL. At level 4 plain text is procedural, and an @ stays part of the source.
// StoredExpressionText must rebuild the exact stored text in each case.
TEST(ExpressionHookTest, StoredTextsChooseTheirLanguageByLevel) {
  struct Case {
    std::u16string text;
    int level;
    TBdxExpressionSyntax syntax;
    std::u16string source;
  };
  for (const Case& c :
       {Case{u"@a+1", 6, tesBrindexPL, u"a+1"}, Case{u"a+1", 5, tesBrindexSQL, u"a+1"},
        Case{u"a+1", 4, tesBrindexPL, u"a+1"}, Case{u"@a", 4, tesBrindexPL, u"@a"}}) {
    TBdxStoredExpression stored = ParseStoredExpression(c.text, c.level);
    EXPECT_EQ(stored.Syntax, c.syntax);
    EXPECT_EQ(stored.Source, c.source);
    EXPECT_EQ(StoredExpressionText(stored.Syntax, stored.Source, c.level), c.text);
  }
}

// Expressions from the default factory keep and clone their text. Preparing or evaluating one
// throws 187, naming the syntax as unsupported.
TEST(ExpressionHookTest, UncompiledExpressionsKeepTextAndRefuseToRun) {
  auto calculation = DefaultExpressionFactory().CreateCalculation(tesBrindexSQL, u"A + 1", 6);
  EXPECT_EQ(calculation->Clone()->Source(), u"A + 1");
  try {
    calculation->Prepare(1, 0);
    FAIL() << "prepared";
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 187);
    EXPECT_EQ(std::string(error.what()), "This feature is not supported: BrindexSQL expressions");
  }
  auto condition = DefaultExpressionFactory().CreateCondition(tesBrindexPL, u"A > 1", 4);
  EXPECT_EQ(EngineCode([&] { condition->Evaluate(); }), 187);
}

// ${...} quotes a name that holds a space, and GetColumnName counts from 0. ColumnNamesStr(true)
// quotes every name, and GetKeySpec drops the space after commas.
TEST(CandidateKeyTest, ColumnNameForms) {
  TBdxCandidateKeyDef key(u"pk", true);
  key.SetColumnNamesStr(u"${A},${B C}");
  EXPECT_EQ(key.ColumnCount(), 2);
  EXPECT_EQ(key.GetColumnName(1), u"B C");
  EXPECT_EQ(key.ColumnNamesStr(), u"A,B C");
  EXPECT_EQ(key.ColumnNamesStr(true), u"${A},${B C}");
  key.SetColumnNamesStr(u"X, Y");
  EXPECT_EQ(key.GetKeySpec(), u"X,Y");
}

}  // namespace
}  // namespace brindex
