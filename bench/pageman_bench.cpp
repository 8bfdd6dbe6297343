// The page manager against plain file reads: a 64 MiB storage read page by page through
// page sites (cold and warm cache) against pread of the same bytes; the cost of a cache
// hit; and encrypted tile reads against Nettle alone on the same buffers.
#include <fcntl.h>
#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "BdxPageMan.h"
#include "BenchRatio.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

// Bytes per tile. Every offset, buffer length and byte count below is a multiple of it.
constexpr int32_t kTile = 8192;
// 64 MiB / 8,192 gives 8,192 tiles in the plain storage.
constexpr int32_t kPlainTiles = 64 * 1024 * 1024 / kTile;
// 8 MiB / 8,192 gives 1,024 tiles in each encrypted storage, an eighth of the plain one.
constexpr int32_t kCipherTiles = 8 * 1024 * 1024 / kTile;

// A directory with a plain storage and two encrypted ones, written once.
struct Fixture {
  // Built once, on first use through Shared(), so all writing happens outside every timed loop.
  // The directory has a fixed name under the temporary directory, and create_directories accepts
  // one that already exists.
  Fixture() : dir(std::filesystem::temp_directory_path() / "brindex-pageman-bench") {
    std::filesystem::create_directories(dir);
    fs = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(dir.string()));
    // Client 1 is the id that every TBdxClientStorage here is created with, in Write and in Open.
    manager.RegisterClient(1, 256 * 1024);
    Write(u"plain", nullptr, kPlainTiles);
    for (auto [method, name] : {std::pair{emRijndael, u"aes"}, std::pair{emBlowfish, u"bf"}}) {
      // The cryptor is a member, not a local, because the cipher benchmarks later open the same
      // storage with this same object through Shared().aes or Shared().blowfish.
      auto& cryptor = method == emRijndael ? aes : blowfish;
      cryptor.SetEncryptionMethod(method);
      cryptor.SetKey(u"bench key");
      cryptor.Initialize();
      Write(name, &cryptor, kCipherTiles);
    }
  }
  // Runs at program exit, after every benchmark, and deletes all three storages.
  ~Fixture() { std::filesystem::remove_all(dir); }

  // Writes a fresh storage of Tiles pages, each holding its own page number in its first four
  // bytes. A full read of the 8,192 plain pages therefore sums to 0 + 1 + ... + 8,191 =
  // 33,550,336. Flush puts the pages on disk before anything reads them.
  void Write(const std::u16string& name, const TqwCryptor* cryptor, int32_t tiles) {
    TBdxClientStorage storage(manager, *fs, 1, cryptor);
    storage.FName = name;
    storage.NewStorage();
    auto site = storage.CreatePageSite();
    for (int32_t page = 0; page < tiles; ++page) {
      site->InitPage(page);
      site->WriteInt32(0, page);
    }
    storage.Flush();
  }

  // Opens a storage that Write has already written. Each benchmark gets its own TBdxClientStorage
  // over the one shared manager.
  std::unique_ptr<TBdxClientStorage> Open(const std::u16string& name, const TqwCryptor* cryptor) {
    auto storage = std::make_unique<TBdxClientStorage>(manager, *fs, 1, cryptor);
    storage->FName = name;
    storage->Open(true, false);
    return storage;
  }

  std::filesystem::path dir;
  std::unique_ptr<TqwOSFileSystem> fs;
  TBdxPageManager manager;
  TqwCryptor aes, blowfish;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Loads every page in order through one site and adds up the stored page numbers. The sum is
// returned so that DoNotOptimize can keep the loads.
int64_t ReadAllPages(TBdxClientStorage& storage, int32_t pages) {
  int64_t sum = 0;
  auto site = storage.CreatePageSite();
  for (int32_t page = 0; page < pages; ++page) {
    site->LoadPage(page);
    sum += site->ReadInt32(0);
  }
  return sum;
}

void PageSitesCold(benchmark::State& state) {
  auto storage = Shared().Open(u"plain", nullptr);
  for (auto _ : state) {
    // Dropping the storage's cached pages before each pass makes every LoadPage go to the file,
    // which is what "cold" means here.
    storage->Invalidate();
    benchmark::DoNotOptimize(ReadAllPages(*storage, kPlainTiles));
  }
  // Each iteration reads 8,192 × 8,192 = 67,108,864 bytes. The int64_t keeps the product with
  // iterations() wide.
  state.SetBytesProcessed(state.iterations() * int64_t(kPlainTiles) * kTile);
}
BENCHMARK(PageSitesCold)->Unit(benchmark::kMillisecond)->Repetitions(5);

void PageSitesWarm(benchmark::State& state) {
  auto storage = Shared().Open(u"plain", nullptr);
  // One untimed pass first, so that the timed passes find the pages already in the cache.
  ReadAllPages(*storage, kPlainTiles);
  for (auto _ : state) benchmark::DoNotOptimize(ReadAllPages(*storage, kPlainTiles));
  state.SetBytesProcessed(state.iterations() * int64_t(kPlainTiles) * kTile);
}
BENCHMARK(PageSitesWarm)->Unit(benchmark::kMillisecond)->Repetitions(5);

void PlainPread(benchmark::State& state) {
  // Reads the storage file directly, tile by tile at offset tile × 8,192, with no page manager in
  // between.
  int fd = open((Shared().dir / "plain").c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(kTile);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t tile = 0; tile < kPlainTiles; ++tile) {
      if (pread(fd, buffer.data(), kTile, off_t(tile) * kTile) != kTile)
        state.SkipWithError("read");
      // The sum only gives the reads a use that DoNotOptimize can hold on to.
      sum += TqwMemory::ReadInt32(buffer.data(), 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t(kPlainTiles) * kTile);
}
BENCHMARK(PlainPread)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same reads into one buffer per tile, as the cache holds them: the kernel copies
// into 64 MiB of memory instead of one hot 8 KiB buffer.
void PlainPreadIntoTileBuffers(benchmark::State& state) {
  int fd = open((Shared().dir / "plain").c_str(), O_RDONLY);
  // One 8 KiB slot per tile, 64 MiB in all, allocated once outside the timed loop.
  std::vector<uint8_t> buffers(size_t(kPlainTiles) * kTile);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t tile = 0; tile < kPlainTiles; ++tile) {
      uint8_t* buffer = buffers.data() + size_t(tile) * kTile;
      if (pread(fd, buffer, kTile, off_t(tile) * kTile) != kTile) state.SkipWithError("read");
      sum += TqwMemory::ReadInt32(buffer, 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t(kPlainTiles) * kTile);
}
BENCHMARK(PlainPreadIntoTileBuffers)->Unit(benchmark::kMillisecond)->Repetitions(5);

// LoadPage of a cached page of another tile than the site holds: a hash lookup under the lock.
void CacheHit(benchmark::State& state) {
  auto storage = Shared().Open(u"plain", nullptr);
  auto site = storage->CreatePageSite();
  // The site starts on page 1, and keeper holds the result of ReadPage(2) for the whole loop, so
  // both pages have been read before timing starts.
  site->LoadPage(1);
  auto keeper = storage->ReadPage(2);
  int32_t page = 1;
  for (auto _ : state) {
    // 3 − page gives 2, 1, 2, 1 and so on, so every LoadPage asks for the tile the site does not
    // currently hold.
    page = 3 - page;
    site->LoadPage(page);
    benchmark::DoNotOptimize(site->GetAddress(0));
  }
}
// Left in the default unit, nanoseconds.
BENCHMARK(CacheHit)->Repetitions(5);

// Like PageSitesCold, but over an encrypted storage opened with the cryptor it was written with,
// so each pass reads and decrypts all 1,024 tiles.
void CipherThroughPageManager(benchmark::State& state, const char16_t* name,
                              const TqwCryptor* cryptor) {
  auto storage = Shared().Open(name, cryptor);
  for (auto _ : state) {
    storage->Invalidate();
    benchmark::DoNotOptimize(ReadAllPages(*storage, kCipherTiles));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kCipherTiles) * kTile);
}

void AesThroughPageManager(benchmark::State& state) {
  CipherThroughPageManager(state, u"aes", &Shared().aes);
}
BENCHMARK(AesThroughPageManager)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BlowfishThroughPageManager(benchmark::State& state) {
  CipherThroughPageManager(state, u"bf", &Shared().blowfish);
}
BENCHMARK(BlowfishThroughPageManager)->Unit(benchmark::kMillisecond)->Repetitions(5);

// pread and Nettle's CBC decryption of every tile, into one reused buffer, or (PerTile)
// into a buffer of its own per tile, as the page manager's cache keeps them.
template <class Context, class Decrypt>
void CipherAlone(benchmark::State& state, const char* file, const Context& context, Decrypt decrypt,
                 size_t blockSize, bool PerTile = false) {
  int fd = open((Shared().dir / file).c_str(), O_RDONLY);
  // With PerTile the buffers take 1,024 × 8,192 bytes = 8 MiB; otherwise a single tile-sized
  // buffer is reused.
  std::vector<uint8_t> buffers(size_t(PerTile ? kCipherTiles : 1) * kTile);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t tile = 0; tile < kCipherTiles; ++tile) {
      uint8_t* buffer = buffers.data() + (PerTile ? size_t(tile) * kTile : 0);
      if (pread(fd, buffer, kTile, off_t(tile) * kTile) != kTile) state.SkipWithError("read");
      // A zero IV for each tile restarts the CBC chain at every tile, so each tile decrypts on its
      // own.
      uint8_t iv[16] = {};
      // Decrypts in place, with source and destination the same buffer. The cast lets the typed
      // decrypt function pass as Nettle's generic cipher function.
      cbc_decrypt(&context, reinterpret_cast<nettle_cipher_func*>(decrypt), blockSize, iv, kTile,
                  buffer, buffer);
      // Only the first byte is summed, just enough to keep the decryption observable.
      sum += buffer[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t(kCipherTiles) * kTile);
}

void AesAlone(benchmark::State& state) {
  aes128_ctx context;
  uint8_t key[16] = {1, 2, 3};
  aes128_set_decrypt_key(&context, key);
  // AES_BLOCK_SIZE is 16, the full length of the iv.
  CipherAlone(state, "aes", context, aes128_decrypt, AES_BLOCK_SIZE);
}
BENCHMARK(AesAlone)->Unit(benchmark::kMillisecond)->Repetitions(5);

void AesAloneIntoTileBuffers(benchmark::State& state) {
  aes128_ctx context;
  uint8_t key[16] = {1, 2, 3};
  aes128_set_decrypt_key(&context, key);
  CipherAlone(state, "aes", context, aes128_decrypt, AES_BLOCK_SIZE, true);
}
BENCHMARK(AesAloneIntoTileBuffers)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BlowfishAlone(benchmark::State& state) {
  blowfish_ctx context;
  uint8_t key[16] = {1, 2, 3};
  blowfish_set_key(&context, sizeof key, key);
  // BLOWFISH_BLOCK_SIZE is 8, so cbc_decrypt uses only the first half of the 16-byte iv.
  CipherAlone(state, "bf", context, blowfish_decrypt, BLOWFISH_BLOCK_SIZE);
}
BENCHMARK(BlowfishAlone)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  // Each pair prints the first benchmark's time against the second's: page-manager runs over their
  // plain-read or Nettle-only floors, cold and warm.
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"PageSitesCold", "PlainPread"},
                                        {"PageSitesCold", "PlainPreadIntoTileBuffers"},
                                        {"PageSitesWarm", "PlainPread"},
                                        {"AesThroughPageManager", "AesAlone"},
                                        {"AesThroughPageManager", "AesAloneIntoTileBuffers"},
                                        {"BlowfishThroughPageManager", "BlowfishAlone"}});
}
