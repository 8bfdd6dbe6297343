// Collations: names and suffixes, the engine's own ordering, and the Hungarian locale
// order of the lexicon through the string types.
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <random>
#include <vector>

#include "BdxCollation.h"
#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {
namespace {

TEST(TBdxCollation, NamesAndSuffixes) {
  struct Case {
    const char16_t* name;
    bool brindex;
    uint32_t options;
    int codePage;
  };
  const uint32_t cs = coCaseSensitive, as = coAccentSensitive, noSharpS = coNoSharpSExpansion;
  const Case cases[] = {
      {u"", true, as | noSharpS, 1252},        {u"Brindex", true, as | noSharpS, 1252},
      {u"Brindex_CS", true, cs | as, 1252},    {u"Brindex_ai", true, 0, 1252},
      {u"Brindex_cs_AS", true, cs | as, 1252}, {u"Hungarian_ci_as", false, as, 1250},
      {u"HUNGARIAN_CS_AI", false, cs, 1250},   {u"hungarian", false, as, 1250},
      {u"German_CI", false, as, 1252},
  };
  for (const Case& c : cases) {
    const TBdxCollation& collation = TBdxCollation::Get(c.name);
    EXPECT_EQ(collation.IsBrindex(), c.brindex) << Utf16ToUtf8(c.name);
    EXPECT_EQ(collation.Options(), c.options) << Utf16ToUtf8(c.name);
    EXPECT_EQ(collation.CodePage(), c.codePage) << Utf16ToUtf8(c.name);
  }
  EXPECT_EQ(TBdxCollation::Get(u"").LocaleId(), kBrindexLocaleId);
  EXPECT_EQ(TBdxCollation::Get(u"Hungarian_ci_as").LocaleName(), "hu");
  EXPECT_EQ(TBdxCollation::Get(u"Hungarian_ci_as").LocaleId() & 0x3FF, 0x0Eu);
  // "Brindex" is matched with letter case; the accent suffix comes off first.
  for (const char16_t* unknown : {u"brindex", u"Hungarian_AI_CS", u"Klingon_CI", u"_CI"}) {
    try {
      TBdxCollation::Get(unknown);
      ADD_FAILURE() << Utf16ToUtf8(unknown);
    } catch (const EBdxEngine& e) {
      EXPECT_EQ(e.Code(), 138);
      EXPECT_EQ(std::string(e.what()), "Collation \"" + Utf16ToUtf8(unknown) + "\" does not exist");
    }
  }
}

TEST(TBdxCollation, EngineOwnOrdering) {
  struct Case {
    const char16_t* collation;
    std::u16string a, b;
    int expected;
  };
  const Case cases[] = {
      {u"", u"a", u"B", -1},
      {u"", u"abc", u"ABC", 0},
      {u"", u"ab", u"abc", -1},
      {u"", u"a^b", u"a b", 0},
      {u"", u"a\x7f", u"a\xff", 1},    // 127 after everything
      {u"", u"a\x7f", u"a\xfffe", 1},  // wide: 127 counts as 65535
      {u"", u"a\x7f", u"a\xffff", 0},
      {u"", u"resume", u"r\xe9sum\xe9", -1},
      {u"", u"r\xe9sume", u"resum\xe9", 1},        // the first lone mark decides
      {u"", u"r\xe9sum\xe9", u"r\xe8sum\xe8", 0},  // marks at the same places cancel
      {u"",
       u"stra\xdf"
       u"e",
       u"strasse", -1},  // 'ß' is one letter s
      {u"Brindex_AS",
       u"stra\xdf"
       u"e",
       u"strasse", 0},  // expanded, and not a mark
      {u"Brindex_CS", u"a", u"A", 1},
      {u"Brindex_AI", u"r\xe9sum\xe9", u"RESUME", 0},
      {u"", u"\x150", u"O", 1},  // above 255: as it is
      {u"", std::u16string(u"ab\0x", 4), u"ab", 0},
      {u"", u"\xc6", u"A", 1},      // folds to A, then the mark
      {u"", u"\xd7", u"\xf7", -1},  // 215 and 247 stay
  };
  for (const Case& c : cases) {
    const TBdxCollation& collation = TBdxCollation::Get(c.collation);
    EXPECT_EQ(collation.Compare(c.a, c.b), c.expected)
        << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b) << " " << Utf16ToUtf8(c.collation);
    EXPECT_EQ(collation.Compare(c.b, c.a), -c.expected);
    bool latin1 = std::all_of(c.a.begin(), c.a.end(), [](char16_t x) { return x < 256; }) &&
                  std::all_of(c.b.begin(), c.b.end(), [](char16_t x) { return x < 256; });
    if (latin1) {
      std::string a(c.a.begin(), c.a.end()), b(c.b.begin(), c.b.end());
      EXPECT_EQ(collation.CompareAnsi(a, b), c.expected) << Utf16ToUtf8(c.a);
    }
  }
  // Code-page bytes 128-159: 138 folds to S.
  EXPECT_EQ(CompareBrindexAnsi("\x8a", "S", coNoSharpSExpansion), 0);
  EXPECT_EQ(CompareBrindexAnsi("\x8a", "S", coNoSharpSExpansion | coAccentSensitive), 1);
}

const std::vector<std::u16string> kLexiconOrder = {u"„Könyvet postán”",
                                                   u"„Olvasó népért”",
                                                   u"100%",
                                                   u"abbreviatúra",
                                                   u"ábécé (rég.: abc)",
                                                   u"ábécéskönyv",
                                                   u"akt",
                                                   u"akta",
                                                   u"aktivizmus",
                                                   u"aktuális kiadvány",
                                                   u"ÁKV",
                                                   u"akvarell",
                                                   u"cukor",
                                                   u"czukor",
                                                   u"csak",
                                                   u"dzsungel",
                                                   u"gyár",
                                                   u"olló",
                                                   u"ő",
                                                   u"öt",
                                                   u"ötös",
                                                   u"szó",
                                                   u"zsák"};

TEST(TBdxCollation, HungarianOrderThroughTheStringTypes) {
  for (int16_t code : {int16_t(ctString), int16_t(ctWideString)}) {
    const TBdxDataType* type = GetStringType(code, 250, u"Hungarian_ci_as", true, 6);
    std::vector<TBdxDataValue> values(kLexiconOrder.size());
    for (size_t i = 0; i < values.size(); ++i) type->SetWideString(values[i], kLexiconOrder[i]);
    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return type->CompareTo(values[a], values[b], type) == kCompareLess;
    });
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(order[i], i) << code << ": " << Utf16ToUtf8(kLexiconOrder[order[i]]);
    }
  }
  struct Case {
    std::u16string a, b;
    int expected;
  };
  const Case pairs[] = {{u"akta", u"AKTA", kCompareEqual}, {u"akta", u"ákta", kCompareLess},
                        {u"Akta", u"ákta", kCompareLess},  {u"czz", u"csa", kCompareLess},
                        {u"abc", u"ábc", kCompareLess},    {u"nyúl", u"nz", kCompareGreater}};
  const TBdxDataType* ansi = GetStringType(ctString, 50, u"Hungarian_ci_as", false, 6);
  const TBdxDataType* wide = GetStringType(ctWideString, 50, u"Hungarian_ci_as", false, 6);
  for (const Case& c : pairs) {
    TBdxDataValue a, b, wa, wb;
    ansi->SetWideString(a, c.a);
    ansi->SetWideString(b, c.b);
    wide->SetWideString(wa, c.a);
    wide->SetWideString(wb, c.b);
    EXPECT_EQ(ansi->CompareTo(a, b, ansi), c.expected) << Utf16ToUtf8(c.a);
    EXPECT_EQ(wide->CompareTo(wa, wb, wide), c.expected) << Utf16ToUtf8(c.a);
    EXPECT_EQ(TBdxDataType::Compare(a, ansi, wb, wide), c.expected) << "ANSI against wide";
  }
  // Case-sensitive and accent-insensitive variants, and options added by the caller.
  const TBdxCollation& cs = TBdxCollation::Get(u"Hungarian_CS_AS");
  EXPECT_NE(cs.Compare(u"akta", u"AKTA"), 0);
  EXPECT_EQ(TBdxCollation::Get(u"Hungarian_ci_ai").Compare(u"akta", u"ÁKTA"), 0);
  EXPECT_NE(TBdxCollation::Get(u"Hungarian_ci_as").Compare(u"akta", u"AKTA", coCaseSensitive), 0);
}

TEST(TBdxCollation, AnsiComparesAsItsUtf16Form) {
  // Every pair of a mixed sample: the code-page comparison equals the UTF-16 comparison.
  const TBdxCollation& hungarian = TBdxCollation::Get(u"Hungarian_ci_as");
  std::vector<std::u16string> sample = kLexiconOrder;
  for (const char16_t* extra : {u"", u"-", u"a-b", u"ab", u"A B", u"é", u"e", u"ß", u"ss", u"€5"}) {
    sample.push_back(extra);
  }
  for (const auto& a : sample) {
    for (const auto& b : sample) {
      std::string ba = Utf16ToCodePage(a, 1250), bb = Utf16ToCodePage(b, 1250);
      EXPECT_EQ(hungarian.CompareAnsi(ba, bb),
                hungarian.Compare(CodePageToUtf16(ba, 1250), CodePageToUtf16(bb, 1250)))
          << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
    }
  }
}

// ICU's own comparison under a collation's settings, to check the engine's against.
class IcuReference {
 public:
  explicit IcuReference(const TBdxCollation& Collation, uint32_t ExtraOptions = 0) {
    UErrorCode status = U_ZERO_ERROR;
    FCollator = ucol_open(Collation.LocaleName().c_str(), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    const uint32_t options = Collation.Options() | ExtraOptions;
    ucol_setStrength(FCollator, (options & coAccentSensitive) ? UCOL_SECONDARY : UCOL_PRIMARY);
    if (options & coCaseSensitive) ucol_setAttribute(FCollator, UCOL_CASE_LEVEL, UCOL_ON, &status);
  }
  ~IcuReference() { ucol_close(FCollator); }
  IcuReference(const IcuReference&) = delete;
  IcuReference& operator=(const IcuReference&) = delete;

  int Compare(std::u16string_view A, std::u16string_view B) const {
    const UCollationResult result =
        ucol_strcoll(FCollator, A.data(), static_cast<int32_t>(A.size()), B.data(),
                     static_cast<int32_t>(B.size()));
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
  }

 private:
  UCollator* FCollator = nullptr;
};

// The primary-weight pass in front of ICU must never change a result: random texts full of
// contractions (Hungarian digraphs and their doubled forms, Czech "ch", Danish "aa"), the
// middle dot that a context rule weighs after "l", accents, letter case, punctuation and
// embedded zeros, compared in pairs that often share a long start, against ICU's own
// comparison under the same settings.
TEST(TBdxCollation, ComparisonsAgreeWithIcuAtEverySetting) {
  const std::vector<std::u16string> pieces = {
      u"a",  u"á",   u"e",  u"é",   u"i",   u"o",   u"ö", u"ő",  u"u",   u"ü",  u"ű",  u"c",  u"cs",
      u"cz", u"ccs", u"d",  u"dz",  u"dzs", u"ddz", u"g", u"gy", u"ggy", u"l",  u"ly", u"ll", u"n",
      u"ny", u"s",   u"sz", u"ssz", u"t",   u"ty",  u"z", u"zs", u"zzs", u"h",  u"ch", u"aa", u"k",
      u"r",  u"y",   u"ß",  u"ss",  u"č",   u"ř",   u"å", u"ø",  u" ",   u"-",  u"'",  u"1",  u"9",
      u".",  u"CS",  u"Cs", u"SZ",  u"Á",   u"Ő",   u"E", u"D",  u"l·",  u"L·", u"·",  u"ll·"};
  std::mt19937 random(20261213);
  auto makeText = [&] {
    std::u16string text;
    const int parts = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < parts; ++i) text += pieces[random() % pieces.size()];
    return text;
  };
  for (const char16_t* name :
       {u"Hungarian_ci_as", u"Hungarian_cs_as", u"Hungarian_ci_ai", u"Hungarian_cs_ai",
        u"German_ci_as", u"Czech_cs_as", u"Danish_ci_as"}) {
    const TBdxCollation& collation = TBdxCollation::Get(name);
    SCOPED_TRACE(Utf16ToUtf8(name));
    IcuReference reference(collation);
    int mismatches = 0;
    for (int round = 0; round < 20000 && mismatches < 5; ++round) {
      std::u16string a = makeText();
      std::u16string b = a;
      switch (random() % 7) {
        case 0:
          b = makeText();
          break;
        case 1:  // one piece more at some place
          b.insert(random() % (b.size() + 1), pieces[random() % pieces.size()]);
          break;
        case 2:  // one code unit less
          b.erase(random() % b.size(), 1);
          break;
        case 3:  // another piece in place of a code unit
          b.replace(random() % b.size(), 1, pieces[random() % pieces.size()]);
          break;
        case 4:  // a zero inside: the text ends there
          b.insert(random() % (b.size() + 1), 1, u'\0');
          break;
        case 5:  // equal up to a zero in both, different after it
          a += u'\0' + makeText();
          b += u'\0' + makeText();
          break;
        default:  // the same text
          break;
      }
      // What the code page can hold, as it comes back.
      const std::string bytesA = collation.Encode(a), bytesB = collation.Encode(b);
      a = collation.Decode(bytesA);
      b = collation.Decode(bytesB);
      const std::u16string_view endA(a.c_str()), endB(b.c_str());  // up to a zero
      const int expected = reference.Compare(endA, endB);
      const int wide = collation.Compare(a, b);
      const int ansi = collation.CompareAnsi(bytesA, bytesB);
      if (wide != expected || ansi != expected) {
        ++mismatches;
        ADD_FAILURE() << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b) << ": ICU " << expected
                      << ", UTF-16 " << wide << ", code page " << ansi;
      }
    }
  }
}

// Every byte of the code page, also those that stand for characters outside the
// language's alphabet (symbols, spacing accents, control characters that ICU ignores,
// the soft hyphen), compares as ICU compares its UTF-16 form: alone against every other
// byte and the words below, and between letters, digraphs and blanks against the words
// and random others; with and without the options a caller adds.
TEST(TBdxCollation, EveryCodePageByteComparesAsIcu) {
  std::vector<std::string> plain = {"",     " ",   "a",   "a ", "A",   "cs",   "dzs",
                                    "ny",   "zs",  "c",   "z",  "o",   "\xf6", "\xf5",
                                    "\xd5", "aaa", "a b", "ab", "zsa", "zzs",  "ccs"};
  const size_t words = plain.size();
  for (int byte = 1; byte < 256; ++byte) plain.emplace_back(1, static_cast<char>(byte));
  std::vector<std::string> framed;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string alone(1, static_cast<char>(byte));
    for (const char* before : {"", "a", "cs", "Z"}) {
      for (const char* after : {"", "a", "s", "zs", " ", "  "}) {
        if (*before || *after) framed.push_back(before + alone + after);
      }
    }
  }
  std::mt19937 random(1250);
  for (const char16_t* name : {u"Hungarian_ci_as", u"Hungarian_cs_ai", u"German_ci_as"}) {
    const TBdxCollation& collation = TBdxCollation::Get(name);
    for (uint32_t extra : {0u, coCaseSensitive}) {
      SCOPED_TRACE(Utf16ToUtf8(name) + (extra ? " + case-sensitive" : ""));
      IcuReference reference(collation, extra);
      int mismatches = 0;
      auto check = [&](const std::string& a, const std::string& b) {
        const std::u16string wideA = collation.Decode(a), wideB = collation.Decode(b);
        const int expected = reference.Compare(wideA, wideB);
        const int ansi = collation.CompareAnsi(a, b, extra);
        const int utf16 = collation.Compare(wideA, wideB, extra);
        if ((ansi != expected || utf16 != expected) && ++mismatches <= 5) {
          ADD_FAILURE() << Utf16ToUtf8(wideA) << " / " << Utf16ToUtf8(wideB) << ": ICU " << expected
                        << ", code page " << ansi << ", UTF-16 " << utf16;
        }
      };
      for (const std::string& a : plain) {
        for (const std::string& b : plain) check(a, b);
      }
      for (const std::string& a : framed) {
        for (size_t i = 0; i < words; ++i) check(a, plain[i]);
        for (int i = 0; i < 20; ++i) check(a, framed[random() % framed.size()]);
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// Wide texts of any script: characters whose primary weight ICU writes in more than
// two bytes (spacing accents, many symbols, Han ideographs) meet letters with two-byte
// weights, and locales that reorder scripts (Japanese, Arabic) put whole scripts before
// Latin; the comparison still orders exactly as ICU does.
TEST(TBdxCollation, WideTextsOfAnyScriptCompareAsIcu) {
  std::mt19937 random(20261214);
  auto anyChar = [&]() -> char16_t {
    switch (random() % 4) {
      case 0:  // Latin, Greek, spacing accents
        return static_cast<char16_t>(0x20 + random() % 0x3E0);
      case 1:  // punctuation, symbols, arrows, shapes
        return static_cast<char16_t>(0x2000 + random() % 0x800);
      case 2: {  // anywhere in the BMP except surrogates and the zero that ends a text
        char16_t unit;
        do {
          unit = static_cast<char16_t>(random() % 0x10000);
        } while (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF));
        return unit;
      }
      default:
        return u"acszgynyeo\u00f6\u0151CSZ -'"[random() % 18];
    }
  };
  auto anyText = [&] {
    std::u16string text;
    for (int i = 1 + static_cast<int>(random() % 5); i > 0; --i) text += anyChar();
    return text;
  };
  for (const char16_t* name : {u"Hungarian_ci_as", u"Hungarian_cs_as", u"Czech_ci_ai",
                               u"Japanese_ci_as", u"Arabic_ci_as"}) {
    const TBdxCollation& collation = TBdxCollation::Get(name);
    SCOPED_TRACE(Utf16ToUtf8(name));
    IcuReference reference(collation);
    int mismatches = 0;
    for (int round = 0; round < 40000 && mismatches < 5; ++round) {
      const std::u16string a = anyText();
      std::u16string b = a;
      if (random() % 2) {
        b[random() % b.size()] = anyChar();  // one character else: the same start
      } else {
        b = anyText();
      }
      const int expected = reference.Compare(a, b);
      const int actual = collation.Compare(a, b);
      if (actual != expected) {
        ++mismatches;
        ADD_FAILURE() << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b) << ": ICU " << expected
                      << ", engine " << actual;
      }
    }
  }
}

TEST(TBdxStringType, ConcatenationCaseAndConversion) {
  const TBdxDataType* a = GetStringType(ctString, 10, u"Hungarian_ci_as", true, 6);
  const TBdxDataType* w = GetStringType(ctWideString, 5, u"Hungarian_ci_as", false, 6);
  const TBdxDataType* result = TBdxDataType::GetResultDataType(dboPlus, a, w);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ColumnType(), ctWideString);
  EXPECT_EQ(static_cast<const TBdxStringType*>(result)->MaxLength(), 15);
  TBdxDataValue x, y, r;
  a->SetWideString(x, std::u16string(u"ősz"));
  w->SetWideString(y, std::u16string(u"idő"));
  TBdxDataType::Calculate(dboPlus, x, a, y, w, r, result);
  EXPECT_EQ(result->ConvertToString(r), u"őszidő");
  a->CalculateWith(duoStringUpper, r, x, a);
  EXPECT_EQ(a->ConvertToString(r), u"ŐSZ");
  // Implicit conversion between ANSI strings needs the same locale.
  const TBdxDataType* western = GetStringType(ctString, 10, u"", true, 6);
  EXPECT_FALSE(TBdxDataType::CanConvert(a, western, false));
  EXPECT_TRUE(TBdxDataType::CanConvert(a, western, true));
  TBdxDataValue converted;
  TBdxDataType::Convert(x, a, converted, western, true);
  EXPECT_EQ(western->GetAnsiString(converted), "?sz") << "1252 has no 'ő'";
  // Numbers convert to text explicitly, and back.
  const TBdxDataType* integer = GetDataType(ctInteger, true, 6);
  TBdxDataValue number, text;
  integer->SetInteger(number, -17);
  EXPECT_FALSE(TBdxDataType::CanConvert(integer, a, false));
  TBdxDataType::Convert(number, integer, text, a, true);
  EXPECT_EQ(a->GetAnsiString(text), "-17");
  TBdxDataType::Convert(text, a, number, integer, true);
  EXPECT_EQ(integer->GetInteger(number), -17);
}

}  // namespace
}  // namespace brindex
