// Random back-off sleeps; each thread draws from its own generator.
#include "BdxBackoff.h"

#include <chrono>
#include <random>
#include <thread>

namespace brindex {

void SleepRandomMs(int MinMs, int MaxMs) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> delay(MinMs, MaxMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay(generator)));
}

}  // namespace brindex
