// A literal reading of the LIKE rules for randomized tests of the matchers: every "%"
// tries every position, literal runs compare under the collation, nothing is skipped.
// And the random texts and patterns those tests feed it.
#pragma once

#include <random>
#include <string>
#include <string_view>

#include "BdxCollation.h"

namespace brindex::testing {

inline bool LikeReference(const TBdxCollation& collation, std::u16string_view value, size_t v,
                          std::u16string_view pattern, size_t p) {
  while (p < pattern.size()) {
    char16_t c = pattern[p];
    if (c == '_') {
      if (v >= value.size()) return false;
      ++v, ++p;
    } else if (c == '%') {
      if (p + 1 == pattern.size()) return true;
      for (size_t start = v; start < value.size(); ++start) {
        if (LikeReference(collation, value, start, pattern, p + 1)) return true;
      }
      return false;
    } else {
      size_t end = pattern.find_first_of(u"%_", p);
      if (end == pattern.npos) end = pattern.size();
      std::u16string_view run = pattern.substr(p, end - p);
      if (value.size() - v < run.size()) return false;
      if (collation.Compare(value.substr(v, run.size()), run) != 0) return false;
      v += run.size(), p = end;
    }
  }
  return v == value.size();
}

// Random texts over letters that form Hungarian digraphs, accents, an ignorable, a
// combining mark and the middle dot that a context rule weighs after "l"; with wildcards,
// about one character in five is "%" or "_".
class LikeSample {
 public:
  explicit LikeSample(unsigned Seed) : FRandom(Seed) {}
  std::u16string Pick(size_t Length, bool Wildcards) {
    static const std::u16string letters = u"acszyndgklLoöőÖáAÁCS\u00ad\u0301\u00b7ß %";
    std::u16string text;
    for (size_t i = 0; i < Length; ++i) {
      char16_t c = letters[FRandom() % letters.size()];
      if (!Wildcards && (c == '%')) c = 'a';
      if (Wildcards && FRandom() % 5 == 0) c = FRandom() % 2 ? u'%' : u'_';
      text += c;
    }
    return text;
  }
  std::mt19937& Random() { return FRandom; }

 private:
  std::mt19937 FRandom;
};

}  // namespace brindex::testing
