// Sorting 100,000 headword keys (code page 1250 bytes) under "Hungarian_ci_as" with the
// engine's sorter against std::stable_sort of the same keys with the same comparison.
// Both include copying the keys in.
#include <algorithm>
#include <string>
#include <vector>

#include "BdxCollation.h"
#include "BdxSort.h"
#include "BenchRatio.h"
#include "HungarianWords.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Each benchmark sorts all of these keys once per timed iteration.
constexpr size_t kKeys = 100000;

// A key is a one-byte length followed by the characters.
struct Sample {
  std::vector<std::string> keys;
  // The length byte is the size after conversion to code page 1250, not the UTF-16 length, because
  // CompareKeys reads exactly key[0] bytes after it. For example, a five-byte converted word
  // becomes the six-byte key "\x05" plus those five bytes.
  Sample() {
    for (const std::u16string& word : bench::HungarianHeadwords(kKeys, 3)) {
      std::string bytes = Utf16ToCodePage(word, 1250);
      keys.push_back(std::string(1, static_cast<char>(bytes.size())) + bytes);
    }
  }
};

// The function-local static builds the sample once, on the first call, which comes before either
// timed loop, so generating the keys is never measured.
const Sample& TheSample() {
  static Sample sample;
  return sample;
}

const TBdxCollation& Hungarian() {
  return TBdxCollation::Get(u"Hungarian_ci_as");
}

// Skips each key's length byte and compares the following a[0] and b[0] bytes under the collation.
// The result is negative, zero or positive, so a key "\x03abc" is compared as "abc".
int CompareKeys(const uint8_t* a, const uint8_t* b) {
  return Hungarian().CompareAnsi(std::string_view(reinterpret_cast<const char*>(a + 1), a[0]),
                                 std::string_view(reinterpret_cast<const char*>(b + 1), b[0]));
}

// Adapts CompareKeys to the sorter's callback signature; the int32_t and void* arguments are
// ignored.
bool KeyLess(const void* x, const void* y, int32_t, void*) {
  return CompareKeys(static_cast<const uint8_t*>(x), static_cast<const uint8_t*>(y)) < 0;
}

void BM_BdxSorter(benchmark::State& state) {
  const Sample& sample = TheSample();
  TBdxSorter sorter(nullptr);
  for (auto _ : state) {
    // Clearing first keeps keys from one iteration from piling onto the next.
    sorter.ClearSort();
    for (const std::string& key : sample.keys) sorter.ToSort(key.data(), key.size());
    sorter.SortStart(KeyLess, 0);
    benchmark::DoNotOptimize(sorter.SortList.Anfang);
  }
}
BENCHMARK(BM_BdxSorter)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_StdStableSort(benchmark::State& state) {
  const Sample& sample = TheSample();
  for (auto _ : state) {
    // Copying inside the loop makes every iteration sort the same unsorted input.
    std::vector<std::string> keys = sample.keys;
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return CompareKeys(reinterpret_cast<const uint8_t*>(a.data()),
                         reinterpret_cast<const uint8_t*>(b.data())) < 0;
    });
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_StdStableSort)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv, {{"BM_BdxSorter", "BM_StdStableSort"}});
}
