// What the table benchmarks against SQLite share: the row count (BRINDEX_BENCH_ROWS), the
// cache both sides get, and the Hungarian collation on both sides (SQLite's "HU").
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "BdxCollation.h"

namespace brindex::bench {

constexpr int32_t kCacheKB = 262144;

// BRINDEX_BENCH_ROWS, or 1,000,000.
inline int32_t RowCount() {
  const char* text = std::getenv("BRINDEX_BENCH_ROWS");
  int32_t rows = text ? std::atoi(text) : 0;
  return rows > 0 ? rows : 1000000;
}

inline const TBdxCollation& Hungarian() {
  return TBdxCollation::Get(u"Hungarian_ci_as");
}

// SQLite's collation callback for UTF-16 texts under the engine's Hungarian collation.
inline int CompareHungarian(void*, int lengthA, const void* a, int lengthB, const void* b) {
  return Hungarian().Compare(
      std::u16string_view(static_cast<const char16_t*>(a), size_t(lengthA) / 2),
      std::u16string_view(static_cast<const char16_t*>(b), size_t(lengthB) / 2));
}

}  // namespace brindex::bench
