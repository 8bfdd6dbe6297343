// Comparing two Hungarian headwords through the ANSI string type of the lexicon's
// headword column (VARCHAR(250) COLLATE Hungarian_ci_as) against a bare ICU ucol_strcoll
// on the same strings in UTF-16.
#include <unicode/ucol.h>

#include <vector>

#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BenchRatio.h"
#include "HungarianWords.h"

namespace {

using namespace brindex;

constexpr size_t kPairs = 4096;

struct Sample {
  std::vector<std::u16string> words = bench::HungarianHeadwords(kPairs + 1);
  const TBdxDataType* type = GetStringType(ctString, 250, u"Hungarian_ci_as", true, 6);
  std::vector<TBdxDataValue> values;
  Sample() {
    values.resize(words.size());
    for (size_t i = 0; i < words.size(); ++i) type->SetWideString(values[i], words[i]);
  }
};

const Sample& TheSample() {
  static Sample sample;
  return sample;
}

void BM_StringTypeCompare(benchmark::State& state) {
  const Sample& sample = TheSample();
  size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    sum += sample.type->CompareTo(sample.values[i], sample.values[i + 1], sample.type);
    if (++i == kPairs) i = 0;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_StringTypeCompare)->Repetitions(5);

void BM_IcuStrcoll(benchmark::State& state) {
  const Sample& sample = TheSample();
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
BENCHMARK(BM_IcuStrcoll)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv, {{"BM_StringTypeCompare", "BM_IcuStrcoll"}});
}
