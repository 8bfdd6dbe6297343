// Compiling a LIKE pattern for a string type and matching values with it.
#include "BdxLikeMatcher.h"

#include "BdxCollation.h"
#include "BdxCollationPrefilter.h"

namespace brindex {

namespace {

bool IsAnsiValueType(const TBdxStringType& Type) {
  return Type.ColumnType() == ctString || Type.ColumnType() == ctMemo;
}

}  // namespace

TBdxLikeMatcher::TBdxLikeMatcher(const TBdxStringType& ValueType, const TBdxStringType& PatternType,
                                 const TBdxDataValue& Pattern, char16_t Escape)
    : FValueType(&ValueType),
      FPatternType(&PatternType),
      FPatternChars(PatternType.CharsOf(Pattern)),
      FEscape(Escape),
      FCollation(&ValueType.Collation()) {
  const int32_t escape = Escape ? static_cast<int32_t>(Escape) : kNoPatternChar;
  // Code-page text against a pattern of its own type is compared in the code page; the
  // wildcards and an escape below 0x80 are the same characters there.
  const bool ansiPattern =
      &PatternType == &ValueType && IsAnsiValueType(ValueType) && escape < 0x80;
  if (ansiPattern && FCollation->IsBrindex()) {
    FAnsiBytes = true;
    FBrindexOptions = FCollation->Options();
    FAnsiPattern = TBdxLikePattern<char>(FPatternChars, escape, u'%', u'_');
    return;
  }
  const std::u16string pattern = PatternType.Text(Pattern);
  FWidePattern = TBdxLikePattern<char16_t>(pattern, escape, u'%', u'_');
  if (FCollation->IsBrindex()) {
    FBrindexOptions = FCollation->Options();
    return;
  }
  // The prefilter rules out most positions by primary weights; the collation decides.
  FPrefilter = FCollation->Prefilter();
  const auto& tokens = FWidePattern.Tokens();
  FPrimaries.resize(tokens.size());
  FStartSets.assign(tokens.size(), nullptr);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (FPrefilter && !tokens[i].run.empty()) FPrimaries[i] = FPrefilter->Primaries(tokens[i].run);
    if (!FPrimaries[i].empty()) FStartSets[i] = &FPrefilter->StartSet(FPrimaries[i].front());
  }
}

bool TBdxLikeMatcher::Matches(const TBdxDataValue& Value) const {
  const std::string_view chars = FValueType->CharsOf(Value);
  if (FAnsiBytes) {
    const auto& tokens = FAnsiPattern.Tokens();
    return FAnsiPattern.Matches(chars.size(), [&](size_t position, size_t token) {
      const std::string& run = tokens[token].run;
      return CompareBrindexAnsi(chars.substr(position, run.size()), run, FBrindexOptions) == 0;
    });
  }
  if (IsAnsiValueType(*FValueType)) {
    FCollation->DecodeInto(chars, FText);
  } else {
    FText.resize(chars.size() / 2);
    for (size_t i = 0; i < FText.size(); ++i) {
      FText[i] = static_cast<char16_t>(static_cast<uint8_t>(chars[2 * i]) |
                                       static_cast<uint8_t>(chars[2 * i + 1]) << 8);
    }
  }
  return MatchesWide(FText);
}

bool TBdxLikeMatcher::MatchesWide(std::u16string_view Value) const {
  const auto& tokens = FWidePattern.Tokens();
  if (FCollation->IsBrindex()) {
    return FWidePattern.Matches(Value.size(), [&](size_t position, size_t token) {
      const std::u16string& run = tokens[token].run;
      return CompareBrindexWide(Value.substr(position, run.size()), run, FBrindexOptions) == 0;
    });
  }
  return FWidePattern.Matches(Value.size(), [&](size_t position, size_t token) {
    const std::u16string& run = tokens[token].run;
    const std::vector<uint64_t>* starts = FStartSets[token];
    if (starts && !TBdxCollationPrefilter::InSet(*starts, Value[position])) return false;
    const std::vector<uint32_t>& primaries = FPrimaries[token];
    if (!primaries.empty() && !FPrefilter->MayEqual(Value.data() + position, run.size(), primaries))
      return false;
    return FCollation->Compare(Value.substr(position, run.size()), run) == 0;
  });
}

}  // namespace brindex
