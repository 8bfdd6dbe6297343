// LIKE matching through the string types: the wildcard rules, collations, escapes, and a
// randomized comparison with a literal reading of the rules (no prefilter, no shortcut).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "BdxCollation.h"
#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BdxLikeMatch.h"
#include "BdxLikeMatcher.h"
#include "LikeReference.h"
#include "qwText.h"

namespace brindex {
namespace {

// Creates the string type for the given code, code-page or wide, and collation. It stores both
// texts through SetWideString and runs Matches with '%' for any run and '_' for one character.
bool MatchesThrough(int16_t code, const char16_t* collation, std::u16string_view value,
                    std::u16string_view pattern, int32_t escape) {
  auto type = static_cast<const TBdxStringType*>(GetStringType(code, 200, collation, true, 6));
  TBdxDataValue v, p;
  type->SetWideString(v, value);
  type->SetWideString(p, pattern);
  return type->Matches(v, p, escape, '%', '_');
}

TEST(TBdxStringType, LikeRules) {
  struct Case {
    const char16_t* collation;
    const char16_t* pattern;
    const char16_t* value;
    bool expected;
    int32_t escape = kNoPatternChar;
  };
  // Each case runs through both the code-page and the wide type, which must agree. The rows show
  // that a lone % matches the empty value while %% needs at least one character, that an empty
  // pattern matches only an empty value, and that each literal run is compared on its own with the
  // collation, so zs is found inside dzs.
  const Case cases[] = {
      {u"Hungarian_ci_as", u"%KTA", u"akta", true},
      {u"Hungarian_ci_as", u"%", u"", true},
      {u"Hungarian_ci_as", u"%%", u"", false},
      {u"Hungarian_ci_as", u"a%", u"a", true},
      {u"Hungarian_ci_as", u"a%%", u"a", false},
      {u"Hungarian_ci_as", u"a%%", u"ab", true},
      {u"Hungarian_ci_as", u"", u"", true},
      {u"Hungarian_ci_as", u"", u"a", false},
      {u"Hungarian_ci_as", u"_", u"", false},
      {u"Hungarian_ci_as", u"_k_a", u"akta", true},
      {u"Hungarian_ci_as", u"%abc%", u"xxABCxx", true},
      {u"Hungarian_ci_as", u"%abc%", u"Abc", true},
      {u"Hungarian_ci_as", u"%abc%", u"ábc", false},
      {u"Hungarian_ci_as", u"%könyv%", u"Az ábécéskönyv", true},
      {u"Hungarian_ci_as", u"%KÖNYV", u"ábécéskönyv", true},
      {u"Hungarian_ci_as", u"%konyv%", u"ábécéskönyv", false},
      {u"Hungarian_ci_ai", u"%konyv%", u"ábécéskönyv", false},  // ö is a letter of its own
      {u"Hungarian_ci_ai", u"%ABECE%", u"az ábécé", true},
      {u"Hungarian_ci_as", u"%zs%", u"dzsungel", true},  // a run compared on its own
      {u"Hungarian_ci_as", u"%s", u"dzs", true},
      {u"Hungarian_ci_as", u"%a%b%c", u"aXbXc", true},
      {u"Hungarian_ci_as", u"%a%b%c", u"aXbXcX", false},
      {u"Hungarian_ci_as", u"100!%", u"100%", true, '!'},
      {u"Hungarian_ci_as", u"100!%", u"1000", false, '!'},
      {u"Hungarian_ci_as", u"a!_c", u"abc", false, '!'},
      {u"Hungarian_ci_as", u"a!", u"a!", true, '!'},  // a trailing escape stands for itself
      {u"Hungarian_CS_AS", u"%KTA", u"akta", false},
      {u"", u"%KTA", u"akta", true},
      {u"", u"%resume%", u"my r\xe9sum\xe9", false},
      {u"Brindex_AI", u"%resume%", u"my r\xe9sum\xe9", true},
      {u"Brindex_CS", u"A%", u"abc", false},
  };
  // The failure message names pattern, value, collation and type code, so a disagreement points at
  // its row.
  for (const Case& c : cases) {
    for (int16_t code : {int16_t(ctString), int16_t(ctWideString)}) {
      EXPECT_EQ(MatchesThrough(code, c.collation, c.value, c.pattern, c.escape), c.expected)
          << Utf16ToUtf8(c.pattern) << " / " << Utf16ToUtf8(c.value) << " / "
          << Utf16ToUtf8(c.collation) << " / " << code;
    }
  }
  // A NULL value or pattern never matches.
  auto type = static_cast<const TBdxStringType*>(GetStringType(ctString, 20, u"", true, 6));
  // A null value beside a "%" pattern, which would match any non-null text.
  TBdxDataValue null, any;
  type->SetNull(null);
  type->SetWideString(any, std::u16string(u"%"));
  EXPECT_FALSE(type->Matches(null, any, kNoPatternChar, '%', '_'));
  EXPECT_FALSE(type->Matches(any, null, kNoPatternChar, '%', '_'));
}

TEST(TBdxStringType, LikeAgreesWithTheLiteralRules) {
  // The fixed seed keeps the sample, and any failure, reproducible.
  testing::LikeSample sample(12345);
  for (const char16_t* name : {u"Hungarian_ci_as", u"Hungarian_ci_ai", u"Hungarian_CS_AS", u""}) {
    const TBdxCollation& collation = TBdxCollation::Get(name);
    auto type = static_cast<const TBdxStringType*>(GetStringType(ctWideString, 50, name, true, 6));
    int matches = 0;
    for (int i = 0; i < 3000; ++i) {
      // Values take up to 8 picks and patterns up to 5; the reference starts both at position 0
      // and applies the rules literally.
      std::u16string value = sample.Pick(sample.Random()() % 9, false);
      std::u16string pattern = sample.Pick(sample.Random()() % 6, true);
      bool expected = testing::LikeReference(collation, value, 0, pattern, 0);
      matches += expected;
      // ASSERT stops at the first disagreement. The count below rules out a sample where almost
      // nothing matches, which would let a matcher that always answers no pass.
      ASSERT_EQ(type->MatchesText(value, pattern, kNoPatternChar, '%', '_'), expected)
          << Utf16ToUtf8(pattern) << " / " << Utf16ToUtf8(value) << " / " << Utf16ToUtf8(name);
    }
    EXPECT_GT(matches, 100) << "the sample must contain matches";
  }
}

// The compiled matcher, which scans code-page values as bytes and wide ones as code units
// for where a run may start: long values, and patterns cut from them (often altered in
// one character or in letter case), so that most runs have near misses and many match.
TEST(TBdxLikeMatcher, AgreesWithTheLiteralRulesOnLongValues) {
  testing::LikeSample sample(2026);
  std::mt19937& random = sample.Random();
  for (const char16_t* name : {u"Hungarian_ci_as", u"Hungarian_ci_ai", u"Hungarian_CS_AS", u""}) {
    const TBdxCollation& collation = TBdxCollation::Get(name);
    for (int16_t code : {int16_t(ctString), int16_t(ctWideString)}) {
      auto type = static_cast<const TBdxStringType*>(GetStringType(code, 200, name, true, 6));
      int matches = 0, rounds = 0;
      for (; rounds < 600; ++rounds) {
        TBdxDataValue v, p;
        // The value is stored and read back, so the reference sees exactly the text the type
        // keeps.
        type->StoreText(v, sample.Pick(20 + random() % 60, false));
        const std::u16string value = type->Text(v);
        // The run starts anywhere in the value and is 1 to 5 characters long, shorter where substr
        // reaches the end.
        std::u16string run = value.substr(random() % value.size(), 1 + random() % 5);
        // In about a third of rounds one character is replaced, and independently in a third the
        // run is upper-cased, giving near misses and matches that differ only in case.
        if (random() % 3 == 0) run[random() % run.size()] = sample.Pick(1, false)[0];
        if (random() % 3 == 0) run = collation.Upper(run);
        // In each shape 'r' stands for the run; the other characters are wildcards copied as they
        // are.
        const char* shapes[] = {"%r%", "%r", "r%", "%r_%", "_%r%r%", "%r%_r"};
        std::u16string pattern;
        for (const char* c = shapes[random() % 6]; *c; ++c) {
          if (*c == 'r')
            pattern += run;
          else
            pattern += char16_t(*c);
        }
        type->StoreText(p, pattern);
        // The pattern is read back after storing for the same reason as the value.
        pattern = type->Text(p);
        const bool expected = testing::LikeReference(collation, value, 0, pattern, 0);
        matches += expected;
        // The matcher is compiled from the stored pattern p and then applied to the stored value.
        TBdxLikeMatcher matcher(*type, *type, p, 0);
        ASSERT_EQ(matcher.Matches(v), expected)
            << Utf16ToUtf8(pattern) << " / " << Utf16ToUtf8(value) << " / " << Utf16ToUtf8(name)
            << " / " << code;
      }
      // Both bounds keep the sample mixed: below 1/8 or above 7/8 matches, one side of the matcher
      // would hardly be exercised.
      EXPECT_GT(matches, rounds / 8) << "the sample must contain matches";
      EXPECT_LT(matches, rounds * 7 / 8) << "the sample must contain near misses";
    }
  }
}

// Code-page values are scanned 16 bytes at a time for where a run may start: values of
// every byte of the code page, with runs cut from them (letter case changed at times).
TEST(TBdxLikeMatcher, ScansValuesOfEveryByte) {
  std::mt19937 random(1250);
  for (const char16_t* name : {u"Hungarian_ci_as", u"Hungarian_CS_AI"}) {
    const TBdxCollation& collation = TBdxCollation::Get(name);
    auto type = static_cast<const TBdxStringType*>(GetStringType(ctString, 200, name, true, 6));
    int matches = 0;
    for (int round = 0; round < 400; ++round) {
      std::string bytes(20 + random() % 80, '\0');
      // Any byte from 1 to 255 may appear, zero never. Decode turns the bytes into text through
      // the collation's code page.
      for (char& byte : bytes) byte = static_cast<char>(1 + random() % 255);
      const std::u16string value = collation.Decode(bytes);
      // Runs are 1 to 4 characters long, upper-cased in about half the rounds, and framed as %run%
      // below.
      std::u16string run = value.substr(random() % value.size(), 1 + random() % 4);
      if (random() % 2) run = collation.Upper(run);
      TBdxDataValue v, p;
      type->StoreText(v, value);
      type->StoreText(p, u"%" + run + u"%");
      // The reference compares the texts as stored, not as generated.
      const bool expected = testing::LikeReference(collation, type->Text(v), 0, type->Text(p), 0);
      matches += expected;
      TBdxLikeMatcher matcher(*type, *type, p, 0);
      ASSERT_EQ(matcher.Matches(v), expected) << Utf16ToUtf8(run) << " / " << Utf16ToUtf8(name);
    }
    EXPECT_GT(matches, 100) << "the sample must contain matches";
  }
}

TEST(TBdxLikePattern, Tokens) {
  // As a C++ literal the pattern is ab, %, _, backslash-percent, c and a final backslash, with
  // backslash as the escape.
  TBdxLikePattern<char> pattern("ab%_\\%c\\", '\\', '%', '_');
  const auto& tokens = pattern.Tokens();
  // Four tokens: the escaped % and the trailing backslash join c in one literal run "%c\\",
  // because an escaped wildcard is literal and a trailing escape stands for itself.
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].run, "ab");
  EXPECT_EQ(tokens[1].kind, TBdxLikePattern<char>::Kind::Many);
  EXPECT_EQ(tokens[2].kind, TBdxLikePattern<char>::Kind::One);
  EXPECT_EQ(tokens[3].run, "%c\\");
}

}  // namespace
}  // namespace brindex
