// Comparing two Hungarian headwords through the ANSI string type of the lexicon's
// headword column (VARCHAR(250) COLLATE Hungarian_ci_as) against a bare ICU ucol_strcoll
// on the same strings in UTF-16: random pairs, and neighbours in sorted order (what an
// index descent and a sort meet: long shared starts, equal keys).
#include <unicode/ucol.h>

#include <algorithm>
#include <vector>

#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BenchRatio.h"
#include "HungarianWords.h"

namespace {

using namespace brindex;

constexpr size_t kPairs = 4096;

// The headwords as text and as values of the column's type.
struct Sample {
  std::vector<std::u16string> words;
  const TBdxDataType* type = GetStringType(ctString, 250, u"Hungarian_ci_as", true, 6);
  std::vector<TBdxDataValue> values;
  explicit Sample(std::vector<std::u16string> Words) : words(std::move(Words)) {
    values.resize(words.size());
    for (size_t i = 0; i < words.size(); ++i) type->SetWideString(values[i], words[i]);
  }
};

const Sample& RandomPairs() {
  static Sample sample(bench::HungarianHeadwords(kPairs + 1));
  return sample;
}

// Sorted headwords, every eighth one twice in a row, some differing from the one before
// only in letter case: pairs of neighbours.
const Sample& SortedNeighbours() {
  static Sample sample([] {
    std::vector<std::u16string> words = bench::HungarianHeadwords(kPairs + 1, 3);
    for (size_t i = 0; i + 1 < words.size(); i += 8) words[i + 1] = words[i];
    for (size_t i = 4; i + 1 < words.size(); i += 16) {
      words[i + 1] = words[i];
      words[i + 1][0] ^= 0x20;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("hu", &status);
    ucol_setStrength(collator, UCOL_SECONDARY);
    std::stable_sort(words.begin(), words.end(),
                     [&](const std::u16string& a, const std::u16string& b) {
                       return ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()),
                                           b.data(), static_cast<int32_t>(b.size())) == UCOL_LESS;
                     });
    ucol_close(collator);
    return words;
  }());
  return sample;
}

void StringTypeCompare(benchmark::State& state, const Sample& sample) {
  size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    sum += sample.type->CompareTo(sample.values[i], sample.values[i + 1], sample.type);
    if (++i == kPairs) i = 0;
  }
  benchmark::DoNotOptimize(sum);
}

void IcuStrcoll(benchmark::State& state, const Sample& sample) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("hu", &status);
  ucol_setStrength(collator, UCOL_SECONDARY);
  size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    const std::u16string& a = sample.words[i];
    const std::u16string& b = sample.words[i + 1];
    sum += ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                        static_cast<int32_t>(b.size()));
    if (++i == kPairs) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  ucol_close(collator);
}

void BM_StringTypeCompare(benchmark::State& state) {
  StringTypeCompare(state, RandomPairs());
}
BENCHMARK(BM_StringTypeCompare)->Repetitions(5);
void BM_IcuStrcoll(benchmark::State& state) {
  IcuStrcoll(state, RandomPairs());
}
BENCHMARK(BM_IcuStrcoll)->Repetitions(5);

void BM_StringTypeCompareNeighbours(benchmark::State& state) {
  StringTypeCompare(state, SortedNeighbours());
}
BENCHMARK(BM_StringTypeCompareNeighbours)->Repetitions(5);
void BM_IcuStrcollNeighbours(benchmark::State& state) {
  IcuStrcoll(state, SortedNeighbours());
}
BENCHMARK(BM_IcuStrcollNeighbours)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(
      argc, argv,
      {{"BM_StringTypeCompare", "BM_IcuStrcoll"},
       {"BM_StringTypeCompareNeighbours", "BM_IcuStrcollNeighbours"}});
}
