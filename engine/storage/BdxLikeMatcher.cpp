// Compiling a LIKE pattern for a string type and matching values with it.
#include "BdxLikeMatcher.h"

#include "BdxCollation.h"
#include "BdxCollationPrefilter.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brindex {

namespace {

bool IsAnsiValueType(const TBdxStringType& Type) {
  return Type.ColumnType() == ctString || Type.ColumnType() == ctMemo;
}

#if defined(__x86_64__)
// Byte-set membership of 16 bytes at once with nibble tables (three table look-ups and an
// AND): 0xFF in the lanes whose byte is in the set.
__attribute__((target("ssse3"))) __m128i InByteSet(const uint8_t* Low, const uint8_t* High,
                                                   __m128i Bytes) {
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(Low));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(High));
  const __m128i bits = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ULL));
  // A table look-up gives 0 for an index byte from 0x80: each table answers its half.
  const __m128i belowHalf = _mm_shuffle_epi8(low, Bytes);
  const __m128i aboveHalf = _mm_shuffle_epi8(high, _mm_xor_si128(Bytes, _mm_set1_epi8(-128)));
  const __m128i highNibble = _mm_and_si128(_mm_srli_epi16(Bytes, 4), _mm_set1_epi8(0x0F));
  const __m128i bit = _mm_shuffle_epi8(bits, highNibble);
  const __m128i member = _mm_and_si128(_mm_or_si128(belowHalf, aboveHalf), bit);
  return _mm_xor_si128(_mm_cmpeq_epi8(member, _mm_setzero_si128()), _mm_set1_epi8(-1));
}

// The first position from From on, while 17 bytes remain, whose byte is a kStart or a
// kStartIfSecond whose next byte is a second; the scalar scan takes over where it stops
// (near the end), so the result is the scalar scan's. A position after Last means none.
__attribute__((target("ssse3"))) size_t SkipToStart(const uint8_t* Bytes, size_t Size, size_t From,
                                                    size_t Last,
                                                    const uint8_t* const (&Sets)[3][2]) {
  for (; From <= Last && From + 17 <= Size; From += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + From));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + From + 1));
    const __m128i start = _mm_or_si128(InByteSet(Sets[0][0], Sets[0][1], here),
                                       _mm_and_si128(InByteSet(Sets[1][0], Sets[1][1], here),
                                                     InByteSet(Sets[2][0], Sets[2][1], next)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(start));
    if (mask) return From + static_cast<size_t>(__builtin_ctz(mask));
  }
  return From;
}

bool CanScanVectors() {
  return __builtin_cpu_supports("ssse3");
}
#else
bool CanScanVectors() {
  return false;
}
#endif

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
  if (!IsAnsiValueType(ValueType)) return;
  FScanBytes = true;
  FByteStarts.resize(tokens.size());
  FByteSeconds.resize(tokens.size());
  std::u16string decoded;
  std::string allBytes(256, '\0');
  for (size_t byte = 0; byte < 256; ++byte) allBytes[byte] = static_cast<char>(byte);
  FCollation->DecodeInto(allBytes, decoded);
  for (size_t i = 0; i < tokens.size() && FScanBytes; ++i) {
    if (tokens[i].kind != TBdxLikePattern<char16_t>::Kind::Run) continue;
    if (!FStartSets[i]) {
      FScanBytes = false;
      break;
    }
    const std::vector<uint64_t>* seconds = nullptr;
    if (FPrimaries[i].size() >= 2 && tokens[i].run.size() >= 2)
      seconds = &FPrefilter->StartSet(FPrimaries[i][1]);
    for (size_t byte = 0; byte < 256; ++byte) {
      const char16_t c = decoded[byte];
      uint8_t start = kNoStart;
      if (TBdxCollationPrefilter::InSet(*FStartSets[i], c))
        start = seconds && FPrefilter->IsSimple(c) ? kStartIfSecond : kStart;
      FByteStarts[i][byte] = start;
      FByteSeconds[i][byte] = !seconds || TBdxCollationPrefilter::InSet(*seconds, c);
    }
  }
  FVectorScan = FScanBytes && CanScanVectors();
  if (!FVectorScan) return;
  FByteSets.resize(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    for (size_t byte = 0; byte < 256; ++byte) {
      const bool member[3] = {FByteStarts[i][byte] == kStart,
                              FByteStarts[i][byte] == kStartIfSecond, FByteSeconds[i][byte]};
      for (size_t set = 0; set < 3; ++set) {
        if (!member[set]) continue;
        TByteSet& bytes = FByteSets[i][set];
        (byte < 0x80 ? bytes.Low : bytes.High)[byte & 0x0F] |= uint8_t(1u << ((byte >> 4) & 7));
      }
    }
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
  if (FScanBytes) return MatchesBytes(chars);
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
  const char16_t* text = Value.data();
  // After an any-run wildcard the start set of the run skips, in one tight loop, the
  // positions where the run cannot begin; the common "%word%" spends its time there.
  auto nextStart = [&](size_t from, size_t last, size_t token) {
    const std::vector<uint64_t>* starts = FStartSets[token];
    if (!starts) return from;
    const uint64_t* bits = starts->data();
    while (from <= last && !((bits[text[from] >> 6] >> (text[from] & 63)) & 1)) ++from;
    return from;
  };
  auto runEqual = [&](size_t position, size_t token) {
    const std::u16string& run = tokens[token].run;
    const std::vector<uint64_t>* starts = FStartSets[token];
    if (starts && !TBdxCollationPrefilter::InSet(*starts, text[position])) return false;
    const std::vector<uint32_t>& primaries = FPrimaries[token];
    if (!primaries.empty() && !FPrefilter->MayEqual(text + position, run.size(), primaries))
      return false;
    return FCollation->Compare(Value.substr(position, run.size()), run) == 0;
  };
  return FWidePattern.Matches(Value.size(), runEqual, nextStart);
}

bool TBdxLikeMatcher::MatchesBytes(std::string_view Value) const {
  const auto& tokens = FWidePattern.Tokens();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Value.data());
  // A window that passes needs at least two bytes when kStartIfSecond is set, so
  // bytes[from + 1] is inside the value.
  auto nextStart = [&](size_t from, size_t last, size_t token) {
    const uint8_t* starts = FByteStarts[token].data();
    const bool* seconds = FByteSeconds[token].data();
#if defined(__x86_64__)
    if (FVectorScan) {
      const std::array<TByteSet, 3>& sets = FByteSets[token];
      const uint8_t* const tables[3][2] = {
          {sets[0].Low, sets[0].High}, {sets[1].Low, sets[1].High}, {sets[2].Low, sets[2].High}};
      from = SkipToStart(bytes, Value.size(), from, last, tables);
    }
#endif
    for (; from <= last; ++from) {
      const uint8_t start = starts[bytes[from]];
      if (start == kStart || (start == kStartIfSecond && seconds[bytes[from + 1]])) break;
    }
    return from;
  };
  // Each code-page byte is one character, so a window of the run's length in bytes is
  // the window of the same length in the decoded value.
  auto runEqual = [&](size_t position, size_t token) {
    const uint8_t start = FByteStarts[token][bytes[position]];
    if (start == kNoStart) return false;
    if (start == kStartIfSecond && !FByteSeconds[token][bytes[position + 1]]) return false;
    const std::u16string& run = tokens[token].run;
    FCollation->DecodeInto(Value.substr(position, run.size()), FText);
    const std::vector<uint32_t>& primaries = FPrimaries[token];
    if (!primaries.empty() && !FPrefilter->MayEqual(FText.data(), run.size(), primaries))
      return false;
    return FCollation->Compare(FText, run) == 0;
  };
  return FWidePattern.Matches(Value.size(), runEqual, nextStart);
}

}  // namespace brindex
