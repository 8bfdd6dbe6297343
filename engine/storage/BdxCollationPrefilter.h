// A quick, exact-safe rejection test for comparing a text window with a pattern run under
// an ICU collation: it looks at the primary weights that the first characters of the
// window can produce and rules out windows that cannot equal the run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

  // The primary weight of the text at Pos when what starts there (the character, or the
  // longest contraction that starts with it) has exactly one non-zero primary weight,
  // whatever came before; Taken receives the code units it spans. 0 when that is not so
  // or not known (a character of a context rule, a combining mark that may join it, an
  // expansion into several weights). CharAt(i) gives the code unit at i < Length.
  template <class CharAt>
  uint32_t PrimaryAt(CharAt charAt, size_t Length, size_t Pos, size_t& Taken) const {
    const CharInfo& info = FTable[charAt(Pos)];
    Taken = 1;
    if (info.kind == kSimple) return info.primary;
    if (info.kind != kStarter) return 0;
    uint32_t primary = info.alone ? info.primary : 0;
    const char16_t next = Pos + 1 < Length ? charAt(Pos + 1) : 0;
    if (Pos + 1 < Length && (FSecondUnits[info.starter] >> (next & 63)) & 1) {
      // The contractions whose second code unit follows here, longest first.
      const std::vector<Contraction>& all = FContractions[info.starter];
      auto first =
          std::lower_bound(all.begin(), all.end(), next,
                           [](const Contraction& c, char16_t unit) { return c.tail[0] < unit; });
      for (auto it = first; it != all.end() && it->tail[0] == next; ++it) {
        const std::u16string& tail = it->tail;
        if (Pos + 1 + tail.size() > Length) continue;
        size_t k = 1;
        while (k < tail.size() && charAt(Pos + 1 + k) == tail[k]) ++k;
        if (k == tail.size()) {
          Taken = 1 + tail.size();
          primary = it->primary;
          break;
        }
      }
    }
    // A following character of unknown kind (a combining mark among them) could still
    // join a contraction.
    if (Pos + Taken < Length && FTable[charAt(Pos + Taken)].kind == kUnknown) return 0;
    return primary;
  }

  // Whether Unit has exactly one primary weight whatever follows or precedes it: then
  // MayEqual goes on to the next code unit of the window.
  bool IsSimple(char16_t Unit) const { return FTable[Unit].kind == kSimple; }

  // Whether what precedes Unit may change how it weighs: it continues a contraction, or
  // its kind is unknown (a combining mark, a character of a context rule). A text is cut
  // into the units PrimaryAt reads at every other code unit, whatever came before it.
  bool MayContinue(char16_t Unit) const {
    return FTable[Unit].kind == kUnknown || ((FContinuing[Unit >> 6] >> (Unit & 63)) & 1);
  }

  // The code units that may begin a window equal to a run whose first primary is
  // Primary (the first step of MayEqual), as a set of 65536 bits; made once per primary
  // and kept with the prefilter.
  const std::vector<uint64_t>& StartSet(uint32_t Primary) const;
  static bool InSet(const std::vector<uint64_t>& Set, char16_t Unit) {
    return (Set[Unit >> 6] >> (Unit & 63)) & 1;
  }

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
    bool alone = false;    // kStarter: the character by itself has exactly one primary
    uint16_t starter = 0;  // kStarter: index into FContractionPrimaries and FContractions
  };
  // A contraction after its first character: the rest of it, and its primary weight when
  // it has exactly one (else 0).
  struct Contraction {
    std::u16string tail;
    uint32_t primary = 0;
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
  // The contractions (of two or more code units) of each starting character, by their
  // second code unit and, for one second code unit, longest first.
  std::vector<std::vector<Contraction>> FContractions;
  // Per starting character, bit (u & 63) for every second code unit u of its contractions:
  // most characters that follow a starter end the search at once.
  std::vector<uint64_t> FSecondUnits;
  // Bit u for every code unit u that is the second or a later one of a contraction.
  std::vector<uint64_t> FContinuing = std::vector<uint64_t>(65536 / 64, 0);
  // The start sets made so far, by primary; FStartSetsLock guards the map (a set, once
  // made, does not change).
  mutable std::mutex FStartSetsLock;
  mutable std::map<uint32_t, std::unique_ptr<std::vector<uint64_t>>> FStartSets;
};

}  // namespace brindex
