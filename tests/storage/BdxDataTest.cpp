// Value types: record images, the registry, integers, floats, text forms and errors.
#include <gtest/gtest.h>

#include <vector>

#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxNumberText.h"
#include "qwText.h"

namespace brindex {
namespace {

// Builds the stored image of a value. The buffer is pre-filled with 0xEE, so any byte CopyTo
// leaves unwritten shows up as 0xEE and breaks the zero-filled expectations below.
std::vector<uint8_t> Image(const TBdxDataType* type, const TBdxDataValue& value) {
  std::vector<uint8_t> field(static_cast<size_t>(type->DataSize()), 0xEE);
  type->CopyTo(value, field.data());
  return field;
}

// Renders a value through the type's own text form and turns the UTF-16 result into UTF-8, so
// tests can compare it with narrow literals.
std::string Text(const TBdxDataType* type, const TBdxDataValue& value) {
  return Utf16ToUtf8(type->ConvertToString(value));
}

// Runs f and reduces the outcome to one string. An engine error becomes "code: message", any other
// std::exception gives only its message, and a normal return gives "no error".
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EBdxEngine& e) {
    return std::to_string(e.Code()) + ": " + e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Each code is made at level 6, both nullable and not. A type with a separate null byte is one
// byte larger when nullable (SmallInt 2 to 3). Date, memo, record id, link, blob, time stamp and
// wide memo keep the same size either way.
TEST(TBdxDataType, NamesAndFieldSizes) {
  struct Case {
    int16_t code;
    const char16_t* sql;
    const char16_t* bxl;
    int sizeNullable;  // level 6, nullable
    // Field size in bytes of the non-nullable type at the same level.
    int sizePlain;
  };
  const Case cases[] = {
      {ctNull, u"<null type>", u"<null type>", 0, 0},
      {ctChar, u"CHAR(1) NOT NULL", u"String", 2, 1},
      {ctSmallInt, u"SmallInt", u"Integer", 3, 2},
      {ctFloat, u"DOUBLE", u"Real", 9, 8},
      {ctByte, u"Byte", u"Integer", 2, 1},
      {ctBoolean, u"Boolean", u"Integer", 2, 1},
      {ctDate, u"Date", u"Date", 4, 4},
      {ctMemo, u"LONGVARCHAR", u"String", 4, 4},
      {ctRecordId, u"RecordId", u"Integer", 4, 4},
      {ctLink, u"Link", u"Integer", 4, 4},
      {ctBlob, u"LONGVARBINARY", u"Blob", 4, 4},
      {ctRelation, u"Relation", u"Relation", 0, 0},
      {ctTime, u"Time", u"Time", 5, 4},
      {ctInteger, u"Integer", u"Integer", 5, 4},
      {ctTimeStamp, u"TimeStamp", u"DateTime", 8, 8},
      {ctWideMemo, u"LONGVARWCHAR", u"String", 4, 4},
      {ctBigInt, u"BigInt", u"Integer", 9, 8},
      {ctGuid, u"Guid", u"Guid", 17, 16},
  };
  for (const Case& c : cases) {
    const TBdxDataType* type = GetDataType(c.code, true, 6);
    EXPECT_EQ(type->SqlName(), c.sql) << c.code;
    EXPECT_EQ(type->BxlName(), c.bxl) << c.code;
    EXPECT_EQ(type->DataSize(), c.sizeNullable) << c.code;
    EXPECT_EQ(GetDataType(c.code, false, 6)->DataSize(), c.sizePlain) << c.code;
  }
  // A time of precision 2 needs fewer bytes than the default time (3 instead of 5 when nullable).
  // With the trailing false argument, the same nullable type takes only 2.
  EXPECT_EQ(GetDateTimeType(ctTime, 2, true, 6)->DataSize(), 3);
  EXPECT_EQ(GetDateTimeType(ctTime, 2, true, 6, false)->DataSize(), 2);
  // GetDataType(code, nullable, level) refuses these codes: the string and enum codes, which are
  // built through their own factories in these tests, and the bare codes 14, 15 and 22.
  for (int16_t code : std::initializer_list<int16_t>{ctString, ctEnum, ctWideString, 14, 15, 22}) {
    EXPECT_THROW(GetDataType(code, false, 6), EBdxEngine) << code;
  }
}

TEST(TBdxDataType, StringTypesBySizeAndLength) {
  struct Case {
    int16_t code;
    bool nullable;
    int size;
    int maxLength;
  };
  // The table implies one length byte up to 255 characters and two above that. A nullable field
  // adds one more byte. Worked: 256 bytes give 255 characters, 300 give 298, and nullable 300
  // gives 297. Wide strings use 2 bytes per character plus 2 length bytes: 22 = 2 + 10 × 2.
  const Case cases[] = {{ctString, false, 256, 255}, {ctString, true, 257, 255},
                        {ctString, false, 300, 298}, {ctString, true, 300, 297},
                        {ctString, true, 252, 250},  {ctWideString, false, 22, 10},
                        {ctWideString, true, 23, 10}};
  for (const Case& c : cases) {
    // This overload takes the field size in bytes (code, nullable, size, level) and derives the
    // maximum length from it.
    auto type = static_cast<const TBdxStringType*>(GetDataType(c.code, c.nullable, c.size, 6));
    EXPECT_EQ(type->MaxLength(), c.maxLength) << c.size;
    EXPECT_EQ(type->DataSize(), c.size) << c.size;
  }
  EXPECT_EQ(ErrorOf([] { GetStringType(ctString, 32765, u"", false, 6); }),
            "189: String type has a length of 32765, which is outside the allowed range of 1 to "
            "32764");
  // The wide limit, 16382, is half the ANSI limit of 32764.
  EXPECT_EQ(ErrorOf([] { GetStringType(ctWideString, 16383, u"", false, 6); }),
            "189: String type has a length of 16383, which is outside the allowed range of 1 to "
            "16382");
  // GetApproxStringType rounds a requested length up to the listed steps. For example, 11 becomes
  // 20 and 101 becomes 200. Anything over 10000 jumps to the 32764 maximum.
  const std::pair<int, int> approx[] = {{1, 10},    {10, 10},     {11, 20},      {100, 100},
                                        {101, 200}, {1001, 2000}, {9999, 10000}, {10001, 32764}};
  for (auto [asked, made] : approx) {
    auto type =
        static_cast<const TBdxStringType*>(GetApproxStringType(ctString, asked, u"", false, 6));
    EXPECT_EQ(type->MaxLength(), made) << asked;
  }
  // The wide maximum of 16382 clamps an oversized request instead of raising the range error seen
  // above.
  EXPECT_EQ(
      static_cast<const TBdxStringType*>(GetApproxStringType(ctWideString, 20000, u"", false, 6))
          ->MaxLength(),
      16382);
}

// Types are interned. Equal arguments give the same pointer, so tests compare types by address.
// The collation is part of the identity.
TEST(TBdxDataType, RegistryKeepsOneObjectPerType) {
  const TBdxDataType* a = GetStringType(ctString, 250, u"Hungarian_ci_as", true, 6);
  EXPECT_EQ(a, GetStringType(ctString, 250, u"Hungarian_ci_as", true, 6));
  EXPECT_NE(a, GetStringType(ctString, 250, u"", true, 6));
  // GetNullableType and GetLevelType return the registered twin that differs only in that
  // property, not a new object.
  EXPECT_EQ(a->GetNullableType(false), GetStringType(ctString, 250, u"Hungarian_ci_as", false, 6));
  EXPECT_EQ(a->GetLevelType(5)->Level(), 5);
  EXPECT_EQ(GetDataType(ctRecordId, true, 6), GetDataType(ctRecordId, false, 6))
      << "a record id is never nullable";
  // The ANSI SQL name carries the collation. The wide name shown here does not, even though it was
  // created with one.
  EXPECT_EQ(a->SqlName(), u"VARCHAR(250) COLLATE Hungarian_ci_as");
  EXPECT_EQ(GetStringType(ctWideString, 30, u"Hungarian_ci_as", true, 6)->SqlName(),
            u"VARWCHAR(30)");
  // An unknown collation is rejected when the type is requested, with engine code 138.
  EXPECT_EQ(ErrorOf([] { GetStringType(ctString, 10, u"Klingon", true, 6); }),
            "138: Collation \"Klingon\" does not exist");
}

TEST(TBdxDataValue, LexiconHeadwordFieldImage) {
  // 250 characters at level 6 with a null byte give 252 bytes: the null byte, one length byte,
  // then the text.
  const TBdxDataType* type = GetStringType(ctString, 250, u"Hungarian_ci_as", true, 6);
  ASSERT_EQ(type->DataSize(), 252);
  TBdxDataValue value;
  type->SetWideString(value, std::u16string(u"ábécé"));
  std::vector<uint8_t> field = Image(type, value);
  std::vector<uint8_t> expected(252, 0);
  // A null byte of 1 marks a non-NULL value; 0 marks NULL.
  expected[0] = 1;
  expected[1] = 5;
  // Each of the five characters encodes to one byte in code page 1250, which is why the length
  // byte above is 5.
  std::string bytes = Utf16ToCodePage(u"ábécé", 1250);
  std::copy(bytes.begin(), bytes.end(), expected.begin() + 2);
  EXPECT_EQ(field, expected);

  // A value that refers to the field reads and writes the record buffer itself.
  TBdxDataValue ref;
  // After SetReference, every Set call on ref writes straight into field. The assertions that
  // follow therefore read field rather than ref.
  type->SetReference(ref, field.data());
  EXPECT_EQ(Text(type, ref), "ábécé");
  type->SetAnsiString(ref, std::string("akta"));
  EXPECT_EQ(field[1], 4);
  // Index 6 is the first byte after the four characters, which start at offset 2.
  EXPECT_EQ(field[6], 0) << "the rest of the field is zero-padded";
  type->SetNull(ref);
  EXPECT_TRUE(type->IsNull(ref));
  EXPECT_EQ(field[0], 0);
  // A corrupt length byte is limited to the field.
  field[0] = 1;
  field[1] = 255;
  EXPECT_EQ(static_cast<const TBdxStringType*>(type)->GetLength(ref), 250u);
  // Longer text is cut to the maximum length; missing characters become '?'.
  TBdxDataValue cut;
  // Worked: the four characters are cut to three, and the leading ő has no byte in this type's
  // code page.
  const TBdxDataType* shortType = GetStringType(ctString, 3, u"", false, 6);
  shortType->SetWideString(cut, std::u16string(u"őrző"));
  EXPECT_EQ(shortType->GetAnsiString(cut), "?rz");
}

TEST(TBdxDataValue, NullBytePlacementByLevel) {
  struct Case {
    int level;
    bool nullable;
    std::vector<uint8_t> image;
  };
  // 0x1234 is stored little-endian. At level 6 the null byte leads; at levels 5 and 3 it trails.
  const Case cases[] = {{6, true, {1, 0x34, 0x12}},
                        {5, true, {0x34, 0x12, 1}},
                        {6, false, {0x34, 0x12}},
                        {3, true, {0x34, 0x12, 1}}};
  for (const Case& c : cases) {
    const TBdxDataType* type = GetDataType(ctSmallInt, c.nullable, c.level);
    TBdxDataValue value;
    type->SetInteger(value, 0x1234);
    EXPECT_EQ(Image(type, value), c.image) << c.level;
    if (c.nullable) {
      type->SetNull(value);
      EXPECT_TRUE(type->IsNull(value));
      // SetNull clears the value bytes as well as the null byte, so the image is all zeros.
      EXPECT_EQ(Image(type, value), std::vector<uint8_t>(3, 0));
    }
  }
  // Level 5 nullable wide string of length 2, which is 7 bytes. It holds a 2-byte length of 1,
  // then U+0151 little-endian, two zero bytes for the unused character, and the trailing null
  // byte.
  const TBdxDataType* wide = GetStringType(ctWideString, 2, u"", true, 5);
  TBdxDataValue value;
  wide->SetWideString(value, std::u16string(u"ő"));
  EXPECT_EQ(Image(wide, value), (std::vector<uint8_t>{1, 0, 0x51, 0x01, 0, 0, 1}));
  // A record id can never be nullable. A string can be nullable only from level 4, while a date
  // already can at level 1.
  EXPECT_FALSE(MayBeNullable(ctRecordId, 6));
  EXPECT_FALSE(MayBeNullable(ctString, 3));
  EXPECT_TRUE(MayBeNullable(ctString, 4));
  EXPECT_TRUE(MayBeNullable(ctDate, 1));
}

TEST(TBdxDataValue, NullHandling) {
  const TBdxDataType* integer = GetDataType(ctInteger, true, 6);
  TBdxDataValue a, b;
  integer->SetNull(a);
  integer->SetInteger(b, 5);
  // Comparing with a NULL operand gives kCompareNotComparable rather than an order, even though
  // the other side holds 5.
  EXPECT_EQ(TBdxDataType::Compare(a, integer, b, integer), kCompareNotComparable);
  EXPECT_EQ(TBdxDataType::Compare(b, integer, b, integer), kCompareEqual);
  EXPECT_EQ(ErrorOf([] {
              TBdxDataValue v;
              GetDataType(ctSmallInt, false, 6)->SetNull(v);
            }),
            "47: \"SmallInt\" does not accept NULL values");
  EXPECT_EQ(ErrorOf([] {
              TBdxDataValue v;
              // A binary type of size 0 reports the LONGVARBINARY name in the error.
              GetBinaryType(0, false, 6)->SetNull(v);
            }),
            "47: \"LONGVARBINARY\" does not accept NULL values");
  // Date, link, enum and time stamp are NULL by value; a non-nullable type never is.
  TBdxDataValue zero;
  GetDataType(ctDate, true, 6)->SetDate(zero, 0);
  EXPECT_TRUE(GetDataType(ctDate, true, 6)->IsNull(zero));
  EXPECT_FALSE(GetDataType(ctDate, false, 6)->IsNull(zero));
  TBdxDataValue result;
  // With no result type given, Integer + Integer yields a BigInt (see the result-type table
  // further down). A NULL operand makes the result NULL.
  TBdxDataType::Calculate(dboPlus, a, integer, b, integer, result);
  EXPECT_TRUE(GetDataType(ctBigInt, true, 6)->IsNull(result));
  TBdxDataValue minimum;
  integer->GetMinimum(minimum);
  EXPECT_TRUE(integer->IsNull(minimum)) << "a nullable integer's minimum is NULL from level 4";
  // At level 3 the minimum is the real 32-bit minimum, not a NULL marker.
  GetDataType(ctInteger, true, 3)->GetMinimum(minimum);
  EXPECT_EQ(GetDataType(ctInteger, true, 3)->GetInteger(minimum), -2147483648LL);
  // The null type reports NULL whatever the value holds.
  EXPECT_TRUE(GetNullType()->IsNull(minimum));
}

TEST(TBdxIntegerType, RangesAndConversions) {
  EXPECT_EQ(ErrorOf([] {
              TBdxDataValue v;
              // SetInteger checks the type's range and raises engine code 81, rather than wrapping
              // as an explicit Convert does.
              GetDataType(ctSmallInt, false, 6)->SetInteger(v, 40000);
            }),
            "81: Value 40000 of type SmallInt exceeds the allowed range from -32768 to 32767");
  struct Case {
    int16_t from;
    double value;
    int16_t to;
    int64_t expected;
  };
  // An explicit Convert keeps the low bits instead of raising an error. Worked: 0x12345 → 0x2345,
  // 300 → 300 − 256 = 44, −1 → 255, and 2^32 + 1 → 1. Floats are truncated toward zero first: −3.7
  // → −3, and 70000.9 → 70000 − 65536 = 4464. Converting 5 to Boolean gives 1.
  const Case cases[] = {
      {ctInteger, 0x12345, ctSmallInt, 0x2345},
      {ctInteger, 300, ctByte, 44},
      {ctInteger, -1, ctByte, 255},
      {ctInteger, 5, ctBoolean, 1},
      {ctFloat, -3.7, ctInteger, -3},
      {ctFloat, 70000.9, ctSmallInt, 4464},
      {ctBigInt, 4294967297.0, ctInteger, 1},
      {ctFloat, 1e30, ctBigInt, 5076964154930102272LL},
  };
  for (const Case& c : cases) {
    const TBdxDataType* from = GetDataType(c.from, false, 6);
    const TBdxDataType* to = GetDataType(c.to, false, 6);
    TBdxDataValue source, dest;
    // A float source must be filled through SetDouble. The integer cases fit exactly in a double,
    // so the cast back loses nothing.
    if (c.from == ctFloat) {
      from->SetDouble(source, c.value);
    } else {
      from->SetInteger(source, static_cast<int64_t>(c.value));
    }
    TBdxDataType::Convert(source, from, dest, to, true);
    EXPECT_EQ(to->GetInteger(dest), c.expected) << c.value << " -> " << c.to;
  }
  // Implicit conversion only toward a type that holds the source.
  const int16_t order[] = {ctBoolean, ctByte, ctSmallInt, ctInteger, ctBigInt};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const TBdxDataType* src = GetDataType(order[i], false, 6);
      const TBdxDataType* dst = GetDataType(order[j], false, 6);
      EXPECT_EQ(TBdxDataType::CanConvert(src, dst, false), i <= j) << order[i] << "->" << order[j];
      EXPECT_TRUE(TBdxDataType::CanConvert(src, dst, true));
    }
  }
}

TEST(TBdxIntegerType, ResultTypesAndArithmetic) {
  struct Case {
    TBdxDataBinaryOperator op;
    int16_t left, right, result;
  };
  // Addition widens to the next larger integer, and multiplication widens further. Division always
  // gives a float, and a float operand makes the result a float.
  const Case types[] = {
      {dboPlus, ctSmallInt, ctSmallInt, ctInteger},
      {dboPlus, ctByte, ctByte, ctSmallInt},
      {dboPlus, ctInteger, ctInteger, ctBigInt},
      {dboPlus, ctByte, ctInteger, ctBigInt},
      {dboMultiply, ctByte, ctByte, ctInteger},
      {dboMultiply, ctLink, ctLink, ctBigInt},
      {dboDivide, ctByte, ctByte, ctFloat},
      {dboDiv, ctLink, ctLink, ctInteger},
      {dboMod, ctByte, ctByte, ctByte},
      {dboAnd, ctBoolean, ctBoolean, ctBoolean},
      {dboOr, ctRecordId, ctByte, ctInteger},
      {dboMinus, ctFloat, ctInteger, ctFloat},
      {dboPlus, ctInteger, ctFloat, ctFloat},
  };
  for (const Case& c : types) {
    const TBdxDataType* result = TBdxDataType::GetResultDataType(
        c.op, GetDataType(c.left, false, 6), GetDataType(c.right, true, 6));
    ASSERT_NE(result, nullptr) << c.op << " " << c.left << " " << c.right;
    EXPECT_EQ(result->ColumnType(), c.result) << c.op << " " << c.left << " " << c.right;
    EXPECT_TRUE(result->Nullable());
  }
  struct Calc {
    TBdxDataBinaryOperator op;
    int64_t a, b;
    double expected;
  };
  // Div truncates toward zero (−7 div 2 = −3), and Mod takes the sign of the dividend (−7 mod 2 =
  // −1). And and Or are bitwise: 6 & 3 = 2 and 6 | 3 = 7.
  const Calc calcs[] = {{dboPlus, 7, 2, 9},     {dboMinus, 7, 9, -2}, {dboMultiply, 7, -2, -14},
                        {dboDivide, 7, 2, 3.5}, {dboDiv, -7, 2, -3},  {dboMod, -7, 2, -1},
                        {dboAnd, 6, 3, 2},      {dboOr, 6, 3, 7}};
  const TBdxDataType* integer = GetDataType(ctInteger, false, 6);
  for (const Calc& c : calcs) {
    TBdxDataValue a, b, r;
    integer->SetInteger(a, c.a);
    integer->SetInteger(b, c.b);
    const TBdxDataType* type = TBdxDataType::GetResultDataType(c.op, integer, integer);
    TBdxDataType::Calculate(c.op, a, integer, b, integer, r, type);
    EXPECT_EQ(type->GetDouble(r), c.expected) << c.op;
  }
  // Divide also raises engine code 178 on a zero divisor instead of producing an infinite float.
  for (auto op : {dboDivide, dboDiv, dboMod}) {
    EXPECT_EQ(ErrorOf([&] {
                TBdxDataValue a, b, r;
                integer->SetInteger(a, 1);
                integer->SetInteger(b, 0);
                TBdxDataType::Calculate(op, a, integer, b, integer, r);
              }),
              "178: Division by zero");
  }
  EXPECT_EQ(ErrorOf([] {
              TBdxDataValue a, b, r;
              GetDataType(ctGuid, false, 6)->GetDefault(a);
              GetDataType(ctGuid, false, 6)->GetDefault(b);
              TBdxDataType::Calculate(dboPlus, a, GetDataType(ctGuid, false, 6), b,
                                      GetDataType(ctGuid, false, 6), r);
            }),
            "Cannot perform this operation on these data types.");
  const TBdxDataType* boolean = GetDataType(ctBoolean, false, 6);
  TBdxDataValue t, n;
  boolean->SetInteger(t, 1);
  // Not on a Boolean result is logical (1 → 0). With an Integer result it is bitwise, ~1 = −2.
  boolean->CalculateWith(duoNot, n, t, boolean);
  EXPECT_EQ(boolean->GetInteger(n), 0);
  integer->CalculateWith(duoNot, n, t, boolean);
  EXPECT_EQ(integer->GetInteger(n), -2);
}

TEST(TBdxIntegerType, TextForms) {
  struct Case {
    int16_t code;
    const char16_t* input;
    const char* output;  // or the error
  };
  // Boolean input ignores case and is printed capitalized, and any other word is a range error.
  // Integer input trims surrounding spaces. The BigInt minimum parses without overflow.
  const Case cases[] = {
      {ctBoolean, u"true", "True"},
      {ctBoolean, u"FALSE", "False"},
      {ctBoolean, u"yes", "81: Value yes of type Boolean exceeds the allowed range from 0 to 1"},
      {ctInteger, u"-42", "-42"},
      {ctInteger, u" 17 ", "17"},
      {ctByte, u"256", "81: Value 256 of type Byte exceeds the allowed range from 0 to 255"},
      {ctInteger, u"12a", "46: \"12a\" is not a valid number"},
      {ctBigInt, u"-9223372036854775808", "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    const TBdxDataType* type = GetDataType(c.code, false, 6);
    // On success the lambda throws the rendered text as an Exception. Successes and failures then
    // both come back from ErrorOf as one string to compare.
    std::string result = ErrorOf([&] {
      TBdxDataValue v;
      type->ConvertFromString(v, c.input);
      throw Exception(Text(type, v));
    });
    EXPECT_EQ(result, c.output) << Utf16ToUtf8(c.input);
  }
  // Only the Guid-to-double mismatch carries engine code 44. The other accessors tried on an
  // integer type fail with plain messages.
  EXPECT_EQ(ErrorOf([] { GetDataType(ctGuid, false, 6)->GetDouble(TBdxDataValue()); }),
            "44: Type mismatch: Guid->Double");
  EXPECT_EQ(ErrorOf([] { GetDataType(ctInteger, false, 6)->GetDate(TBdxDataValue()); }),
            "Is not a date.");
  EXPECT_EQ(ErrorOf([] { GetDataType(ctInteger, false, 6)->GetPAnsiChar(TBdxDataValue()); }),
            "Is not an ANSI string.");
  EXPECT_EQ(ErrorOf([] { GetDataType(ctInteger, false, 6)->GetBytes(TBdxDataValue()); }),
            "Is not a binary.");
  EXPECT_EQ(ErrorOf([] {
              TGUID g;
              GetDataType(ctInteger, false, 6)->GetGuid(TBdxDataValue(), g);
            }),
            "Is not a GUID.");
  EXPECT_EQ(ErrorOf([] {
              TBdxDataValue v;
              GetDataType(ctInteger, false, 6)->SetObject(v, nullptr);
            }),
            "Cannot assign object.");
}

TEST(TBdxFloatType, TextForms) {
  // General form uses at most 15 significant digits. An exponent is written as E followed by the
  // bare power (1E20, 1.5E-7).
  const std::pair<double, const char*> general[] = {{0.1, "0.1"},
                                                    {2.5, "2.5"},
                                                    {100, "100"},
                                                    {1e20, "1E20"},
                                                    {1.5e-7, "1.5E-7"},
                                                    {-0.0001, "-0.0001"},
                                                    {1.0 / 3, "0.333333333333333"},
                                                    {123456789012345678.0, "1.23456789012346E17"}};
  for (auto [value, text] : general) EXPECT_EQ(FloatToText(value), text) << value;
  // SQL form never uses an exponent, so 1e20 is written out in full. 1/3 gets one digit fewer than
  // in general form, while 10 + 1/3 keeps 15 significant digits.
  const std::pair<double, const char*> sql[] = {{0.1, "0.1"},
                                                {2.5, "2.5"},
                                                {3, "3"},
                                                {-42, "-42"},
                                                {1e20, "100000000000000000000"},
                                                {1.0 / 3, "0.33333333333333"},
                                                {123.456, "123.456"},
                                                {-0.25, "-0.25"},
                                                {1.0 / 3 + 10, "10.3333333333333"}};
  for (auto [value, text] : sql) EXPECT_EQ(FloatToSqlText(value), text) << value;
  const TBdxDataType* type = GetFloatType(2, false, 6);
  TBdxDataValue v;
  // Exponent notation is accepted when parsing. A comma decimal separator is rejected with a
  // plain, uncoded message.
  type->ConvertFromString(v, u"-12.5e1");
  EXPECT_EQ(type->GetDouble(v), -125);
  EXPECT_EQ(ErrorOf([&] { type->ConvertFromString(v, u"1,5"); }), "Invalid double: \"1,5\"");
  TBdxDataValue i;
  GetDataType(ctInteger, false, 6)->SetInteger(i, 3);
  // Integer and float values compare across types: 3 is greater than −125.
  EXPECT_EQ(TBdxDataType::Compare(i, GetDataType(ctInteger, false, 6), v, type), kCompareGreater);
}

TEST(TBdxSimpleTypes, EnumGuidBinaryRelationChar) {
  // Names count from 1, because 0 is NULL. Value 2 therefore has the empty name and is shown as
  // "Enum2", and that text parses back to 2.
  const TBdxDataType* enumType = GetEnumType({u"one", u"", u"three"}, 0, true, 6);
  TBdxDataValue e;
  enumType->ConvertFromString(e, u"Enum2");
  EXPECT_EQ(enumType->GetInteger(e), 2);
  EXPECT_EQ(Text(enumType, e), "Enum2");
  EXPECT_EQ(ErrorOf([&] { enumType->ConvertFromString(e, u"four"); }),
            "\"four\" is not a valid enumeration value for <enumeration>.");
  enumType->SetInteger(e, 0);
  EXPECT_TRUE(enumType->IsNull(e));

  const TBdxDataType* guidType = GetDataType(ctGuid, true, 6);
  TBdxDataValue g;
  const char16_t* text = u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  // Hex digits are accepted in lower case and printed in upper case, always inside braces.
  guidType->ConvertFromString(g, u"{6f9619ff-8b86-d011-b42d-00c04fc964ff}");
  EXPECT_EQ(guidType->ConvertToString(g), text);
  EXPECT_EQ(Image(guidType, g)[1], 0xFF) << "D1 little-endian after the null byte";
  // The braces are required and every digit must be hex. Otherwise engine code 44 is raised.
  for (const char16_t* bad :
       {u"6F9619FF-8B86-D011-B42D-00C04FC964FF", u"{6F9619FF-8B86-D011-B42D-00C04FC964FG}"}) {
    EXPECT_EQ(ErrorOf([&] { guidType->ConvertFromString(g, bad); }),
              "44: Type mismatch: String->Guid");
  }

  const TBdxDataType* blob = GetBinaryType(100, true, 6);
  TBdxDataValue b, c;
  blob->SetBytes(b, "", 0);
  EXPECT_TRUE(blob->IsNull(b)) << "an empty binary value is NULL";
  // The text is cut at the embedded NUL, so only "ab" is stored.
  blob->SetAnsiString(b, std::string("ab\0cd", 5));
  EXPECT_EQ(blob->GetAnsiString(b), "ab");
  blob->Assign(c, b, blob);
  EXPECT_EQ(blob->GetBytes(c), (std::vector<uint8_t>{'a', 'b'}));
  blob->SetReference(c, b.Bytes());
  EXPECT_EQ(blob->GetBytes(c), (std::vector<uint8_t>{'a', 'b'})) << "SetReference has no effect";
  // The super type takes the larger size, and it is nullable if either side is.
  EXPECT_EQ(TBdxDataType::GetSuperType(blob, GetBinaryType(500, false, 6)),
            GetBinaryType(500, true, 6));

  const TBdxDataType* relation = GetDataType(ctRelation, true, 6);
  TBdxDataValue r;
  // SetNull does not make a relation NULL, and the type has no field bytes at all.
  relation->SetNull(r);
  EXPECT_FALSE(relation->IsNull(r));
  EXPECT_EQ(relation->DataSize(), 0);

  const TBdxDataType* charType = GetDataType(ctChar, true, 6);
  TBdxDataValue ch;
  charType->ConvertFromString(ch, u"é");
  // A nullable char stores its null byte followed by one code-page byte, and it round-trips back
  // to é.
  EXPECT_EQ(Image(charType, ch), (std::vector<uint8_t>{1, 0xE9}));
  EXPECT_EQ(charType->ConvertToString(ch), u"é");
}

}  // namespace
}  // namespace brindex
