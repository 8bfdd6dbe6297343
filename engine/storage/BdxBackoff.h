// Random back-off sleeps for the retry loops of lock files and streams: sessions that
// collide on a lock retry after different delays instead of in step.
#pragma once

namespace brindex {

// Sleeps a random whole number of milliseconds in [MinMs, MaxMs].
void SleepRandomMs(int MinMs, int MaxMs);

}  // namespace brindex
