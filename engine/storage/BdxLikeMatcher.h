// A LIKE pattern compiled once for the string type of the values it is matched against:
// the pattern's tokens, and under a locale collation the prefilter weights of each literal
// run, so that matching a row only walks the value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "BdxDataTypes.h"
#include "BdxLikeMatch.h"

namespace brindex {

class TBdxCollationPrefilter;

class TBdxLikeMatcher {
 public:
  // Compiles Pattern, a non-NULL value of PatternType, for values of ValueType. Escape is
  // a UTF-16 character, 0 for none. "%" and "_" are the wildcards.
  TBdxLikeMatcher(const TBdxStringType& ValueType, const TBdxStringType& PatternType,
                  const TBdxDataValue& Pattern, char16_t Escape);
  TBdxLikeMatcher(const TBdxLikeMatcher&) = delete;
  TBdxLikeMatcher& operator=(const TBdxLikeMatcher&) = delete;

  // Whether this matcher was compiled from exactly this pattern (the same types, stored
  // characters and escape): then it can be used again.
  bool IsFor(const TBdxStringType& ValueType, const TBdxStringType& PatternType,
             const TBdxDataValue& Pattern, char16_t Escape) const {
    return &ValueType == FValueType && &PatternType == FPatternType && Escape == FEscape &&
           PatternType.CharsOf(Pattern) == FPatternChars;
  }
  // Whether Value (a non-NULL value of the value type) matches.
  bool Matches(const TBdxDataValue& Value) const;

 private:
  bool MatchesWide(std::u16string_view Value) const;
  bool MatchesBytes(std::string_view Value) const;

  const TBdxStringType* FValueType;
  const TBdxStringType* FPatternType;
  std::string FPatternChars;
  char16_t FEscape;
  // Code-page values under the engine's own collation are matched byte by byte.
  bool FAnsiBytes = false;
  uint32_t FBrindexOptions = 0;
  const TBdxCollation* FCollation;
  const TBdxCollationPrefilter* FPrefilter = nullptr;
  TBdxLikePattern<char> FAnsiPattern{std::string_view(), kNoPatternChar, kNoPatternChar,
                                     kNoPatternChar};
  TBdxLikePattern<char16_t> FWidePattern{std::u16string_view(), kNoPatternChar, kNoPatternChar,
                                         kNoPatternChar};
  std::vector<std::vector<uint32_t>> FPrimaries;  // per token of FWidePattern
  // Per token: the code units that may start the run, or null.
  std::vector<const std::vector<uint64_t>*> FStartSets;
  // Code-page values whose every run has a start set are scanned as bytes, and only
  // windows that pass are decoded. Per token, FByteStarts classes each byte as the first
  // of a window: kNoStart, kStart, or kStartIfSecond when its character is simple and
  // the window can only equal the run if the next byte is one of FByteSeconds (the
  // second step of MayEqual, taken in the scan).
  enum : uint8_t { kNoStart, kStart, kStartIfSecond };
  bool FScanBytes = false;
  std::vector<std::array<uint8_t, 256>> FByteStarts;
  std::vector<std::array<bool, 256>> FByteSeconds;
  // The same classes as byte sets that a vector scan tests 16 bytes at a time, per token:
  // the kStart bytes, the kStartIfSecond bytes and the FByteSeconds bytes. Each set is
  // kept as two tables indexed by the low nibble of a byte below and from 0x80, holding
  // bit (byte >> 4) & 7 for each member. Used when the processor can (FVectorScan).
  struct TByteSet {
    alignas(16) uint8_t Low[16] = {};
    alignas(16) uint8_t High[16] = {};
  };
  bool FVectorScan = false;
  std::vector<std::array<TByteSet, 3>> FByteSets;
  mutable std::u16string FText;  // the value (or the window of bytes) as UTF-16, reused
};

}  // namespace brindex
