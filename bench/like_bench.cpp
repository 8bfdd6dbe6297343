// LIKE '%könyv%' over 1 MiB of Hungarian text under "Hungarian_ci_as" (an ANSI memo value)
// against a baseline that case-folds the UTF-16 text with ICU and searches it with memmem.
// The only occurrence, in capitals, is at the very end, so both scan everything.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <vector>

#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BdxLikeMatch.h"
#include "BenchRatio.h"
#include "HungarianWords.h"
#include "qwText.h"

namespace {

using namespace brindex;

struct Sample {
  std::u16string text;
  const TBdxStringType* type =
      static_cast<const TBdxStringType*>(GetStringType(ctMemo, 0, u"Hungarian_ci_as", true, 6));
  TBdxDataValue value, pattern;
  Sample() {
    text = bench::HungarianText(1024 * 1024 - 6);
    // Keep the word out of the running text so the scan reaches the end.
    for (size_t at; (at = text.find(u"könyv")) != text.npos;) text[at] = u'x';
    text += u" KÖNYV";
    type->SetWideString(value, text);
    type->SetWideString(pattern, std::u16string(u"%könyv%"));
  }
};

const Sample& TheSample() {
  static Sample sample;
  return sample;
}

void BM_EngineLike(benchmark::State& state) {
  const Sample& sample = TheSample();
  for (auto _ : state) {
    bool found = sample.type->Matches(sample.value, sample.pattern, kNoPatternChar, '%', '_');
    if (!found) state.SkipWithError("no match");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_EngineLike)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_FoldAndMemmem(benchmark::State& state) {
  const Sample& sample = TheSample();
  std::u16string needle = u"könyv";
  std::u16string folded(sample.text.size() + 16, u'\0');
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), sample.text.data(),
                      static_cast<int32_t>(sample.text.size()), U_FOLD_CASE_DEFAULT, &status);
    const void* hit =
        memmem(folded.data(), static_cast<size_t>(length) * 2, needle.data(), needle.size() * 2);
    if (!hit) state.SkipWithError("no match");
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_FoldAndMemmem)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv, {{"BM_EngineLike", "BM_FoldAndMemmem"}});
}
