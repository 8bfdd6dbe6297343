// Seed corpora that fuzz targets generate themselves. A target calls WriteSeedsIfAsked
// from LLVMFuzzerInitialize; when BRINDEX_WRITE_SEEDS names a directory, the seeds are
// written there as seed-0, seed-1, ... and the program ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace brindex::fuzz {

using Seed = std::vector<uint8_t>;

inline void WriteSeedsIfAsked(const std::function<std::vector<Seed>()>& makeSeeds) {
  const char* dir = std::getenv("BRINDEX_WRITE_SEEDS");
  if (!dir || !*dir) return;
  std::vector<Seed> seeds = makeSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(std::string(dir) + "/seed-" + std::to_string(i), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()),
              static_cast<std::streamsize>(seeds[i].size()));
  }
  std::exit(0);
}

}  // namespace brindex::fuzz
