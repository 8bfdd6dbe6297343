// A quick, exact-safe rejection test for comparing a text window with a pattern run under
// an ICU collation: it looks at the primary weights that the first characters of the
// window can produce and rules out windows that cannot equal the run.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct UCollator;

namespace brindex {

class TBdxCollationPrefilter {
 public:
  // Analyses every BMP code unit under Collator (not owned; must outlive this object).
  explicit TBdxCollationPrefilter(const UCollator* Collator);

  // The sequence of non-zero primary weights of Run.
  std::vector<uint32_t> Primaries(std::u16string_view Run) const;

  // False only when no window starting with the Length code units at Text can be
  // equal to a run whose primaries are RunPrimaries (at any strength).
  bool MayEqual(const char16_t* Text, size_t Length,
                const std::vector<uint32_t>& RunPrimaries) const {
    for (size_t i = 0; i < Length && i < kMaxChecked; ++i) {
      const CharInfo& info = FTable[Text[i]];
      if (info.kind == kUnknown) return true;
      if (i >= RunPrimaries.size()) return false;
      if (info.kind == kStarter) {
        return info.primary == RunPrimaries[i] || StartsWith(info, RunPrimaries[i]);
      }
      if (info.primary != RunPrimaries[i]) return false;
      if (info.kind != kSimple) return true;
    }
    return true;
  }

 private:
  // kSimple: exactly one non-zero primary, starts no contraction, no context.
  // kFirstOnly: the first primary is known, more follow (an expansion).
  // kStarter: starts a contraction; its own first primary or a contraction's.
  // kUnknown: ignorable first, surrogate, or context-dependent: never rejected.
  enum Kind : uint8_t { kUnknown, kSimple, kFirstOnly, kStarter };
  struct CharInfo {
    uint32_t primary = 0;
    Kind kind = kUnknown;
    uint16_t starter = 0;  // kStarter: index into FContractionPrimaries
  };
  static constexpr size_t kMaxChecked = 4;

  bool StartsWith(const CharInfo& info, uint32_t primary) const {
    for (uint32_t first : FContractionPrimaries[info.starter]) {
      if (first == primary) return true;
    }
    return false;
  }

  const UCollator* FCollator;
  std::vector<CharInfo> FTable;
  // First primaries of the contractions of each starting character.
  std::vector<std::vector<uint32_t>> FContractionPrimaries;
};

}  // namespace brindex
