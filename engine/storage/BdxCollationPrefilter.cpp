// Builds the per-character table of the collation prefilter from ICU's collation
// elements and its contraction set.
#include "BdxCollationPrefilter.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

#include <algorithm>
#include <memory>
#include <set>

namespace brindex {

namespace {

struct ElementsCloser {
  void operator()(UCollationElements* e) const { ucol_closeElements(e); }
};
struct SetCloser {
  void operator()(USet* s) const { uset_close(s); }
};

// The primary weights of Text as ICU's full 32-bit primaries: an element gives the upper
// 16 bits and its continuation element, when one follows, the lower 16, so a two-byte
// primary and a longer one order as numbers exactly as ICU orders them. Zero primaries
// are kept when keepZero is set. A continuation belongs to the element just before it:
// one of a zero primary left out is left out too (the middle dot after "l" weighs as
// such a pair), never joined to the primary before.
std::vector<uint32_t> PrimaryUnits(UCollationElements* elements, const char16_t* text,
                                   int32_t length, bool keepZero) {
  std::vector<uint32_t> units;
  UErrorCode status = U_ZERO_ERROR;
  ucol_setText(elements, text, length, &status);
  if (U_FAILURE(status)) return units;
  bool leftOut = false;  // the last element was a zero primary not kept
  for (;;) {
    int32_t ce = ucol_next(elements, &status);
    if (ce == UCOL_NULLORDER || U_FAILURE(status)) break;
    uint32_t primary = static_cast<uint32_t>(ucol_primaryOrder(ce)) & 0xFFFF;
    bool continuation = (ce & 0xC0) == 0xC0;
    if (continuation) {
      if (!leftOut && !units.empty() && units.back() != 0) units.back() |= primary;
      continue;
    }
    leftOut = primary == 0 && !keepZero;
    if (!leftOut) units.push_back(primary << 16);
  }
  return units;
}

std::vector<std::u16string> SetStrings(const USet* set) {
  std::vector<std::u16string> strings;
  int32_t count = uset_getItemCount(set);
  for (int32_t i = 0; i < count; ++i) {
    UChar32 start, end;
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uset_getItem(set, i, &start, &end, buffer, 64, &status);
    if (U_FAILURE(status) || length <= 0) continue;
    strings.emplace_back(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length));
  }
  return strings;
}

}  // namespace

TBdxCollationPrefilter::TBdxCollationPrefilter(const UCollator* Collator)
    : FCollator(Collator), FTable(0x10000) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollationElements, ElementsCloser> elements(
      ucol_openElements(Collator, nullptr, 0, &status));
  if (U_FAILURE(status)) return;  // every entry stays unknown: nothing is rejected

  for (uint32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char16_t text = static_cast<char16_t>(c);
    std::vector<uint32_t> units = PrimaryUnits(elements.get(), &text, 1, true);
    if (units.empty() || units[0] == 0) continue;
    size_t nonZero = std::count_if(units.begin(), units.end(), [](uint32_t p) { return p; });
    FTable[c] = {units[0], nonZero == 1 ? kSimple : kFirstOnly};
  }

  std::unique_ptr<USet, SetCloser> contractions(uset_openEmpty());
  std::unique_ptr<USet, SetCloser> withPrefixes(uset_openEmpty());
  status = U_ZERO_ERROR;
  ucol_getContractionsAndExpansions(Collator, contractions.get(), nullptr, false, &status);
  ucol_getContractionsAndExpansions(Collator, withPrefixes.get(), nullptr, true, &status);
  if (U_FAILURE(status)) {
    FTable.assign(0x10000, CharInfo{});
    return;
  }
  // A prefix (context) rule gives a character another weight after its prefix. Such a
  // string is the prefix followed by the character (or contraction) it weighs: its first
  // code unit belongs to the prefix and keeps its own weights, so it stays known (in
  // most locales "l" is the prefix of a rule for the middle dot, and an unknown "l"
  // would send every window starting with it to ICU). The rest may be weighed by the rule.
  std::vector<std::u16string> plain = SetStrings(contractions.get());
  std::set<std::u16string> plainSet(plain.begin(), plain.end());
  for (const std::u16string& s : SetStrings(withPrefixes.get())) {
    if (plainSet.count(s)) continue;
    for (size_t i = 1; i < s.size(); ++i) FTable[s[i]] = {};
  }
  for (const std::u16string& s : plain) {
    char16_t first = s[0];
    CharInfo& info = FTable[first];
    if (info.kind == kUnknown) continue;
    std::vector<uint32_t> units =
        PrimaryUnits(elements.get(), s.data(), static_cast<int32_t>(s.size()), true);
    if (units.empty() || units[0] == 0) {
      info = {};
      continue;
    }
    if (info.kind != kStarter) {
      if (FContractionPrimaries.size() >= 0xFFFF) {
        info = {};  // more starters than indexes: never reject this one
        continue;
      }
      info.alone = info.kind == kSimple;
      info.kind = kStarter;
      info.starter = static_cast<uint16_t>(FContractionPrimaries.size());
      FContractionPrimaries.emplace_back();
      FContractions.emplace_back();
      FSecondUnits.push_back(0);
    }
    std::vector<uint32_t>& firsts = FContractionPrimaries[info.starter];
    if (std::find(firsts.begin(), firsts.end(), units[0]) == firsts.end()) {
      firsts.push_back(units[0]);
    }
    const size_t nonZero = std::count_if(units.begin(), units.end(), [](uint32_t p) { return p; });
    if (s.size() > 1) {
      FContractions[info.starter].push_back({s.substr(1), nonZero == 1 ? units[0] : 0});
      FSecondUnits[info.starter] |= uint64_t{1} << (s[1] & 63);
    }
  }
  // Every unit after the first of a contraction, whatever its first unit's kind.
  for (const std::u16string& s : plain) {
    for (size_t i = 1; i < s.size(); ++i) FContinuing[s[i] >> 6] |= uint64_t{1} << (s[i] & 63);
  }
  for (std::vector<Contraction>& contractions : FContractions) {
    std::sort(contractions.begin(), contractions.end(),
              [](const Contraction& a, const Contraction& b) {
                if (a.tail[0] != b.tail[0]) return a.tail[0] < b.tail[0];
                return a.tail.size() > b.tail.size();
              });
  }
}

const std::vector<uint64_t>& TBdxCollationPrefilter::StartSet(uint32_t Primary) const {
  std::lock_guard<std::mutex> hold(FStartSetsLock);
  std::unique_ptr<std::vector<uint64_t>>& set = FStartSets[Primary];
  if (!set) {
    set = std::make_unique<std::vector<uint64_t>>(65536 / 64, 0);
    const std::vector<uint32_t> primaries{Primary};
    for (uint32_t unit = 0; unit < 65536; ++unit) {
      const char16_t c = static_cast<char16_t>(unit);
      if (MayEqual(&c, 1, primaries)) (*set)[unit >> 6] |= uint64_t{1} << (unit & 63);
    }
  }
  return *set;
}

std::vector<uint32_t> TBdxCollationPrefilter::Primaries(std::u16string_view Run) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollationElements, ElementsCloser> elements(
      ucol_openElements(FCollator, nullptr, 0, &status));
  if (U_FAILURE(status)) return {};
  return PrimaryUnits(elements.get(), Run.data(), static_cast<int32_t>(Run.size()), false);
}

}  // namespace brindex
