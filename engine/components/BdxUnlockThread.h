// The unlock thread of an open catalog: every few milliseconds it lets the catalog's base
// tables give up the table locks they keep after their lock counters reached zero (the
// delayed release), so that writers of other sessions and processes get their turn.
#pragma once

namespace brindex {

class TBdxCatalog;

// The rounds of all open catalogs of the process run on one worker thread, started when
// the first catalog opens and then kept (idle once no catalog has been open for a
// second): opening and closing a session costs no thread start, and sessions opened one
// after the other do not wake the thread. An object of this class is one catalog's place
// in those rounds, from its creation (catalog open) to Terminate (catalog close).
//
// The worker holds its own lock during a round and takes each catalog's relation-table
// lock inside it; Terminate takes the worker's lock, so once it returns no round touches
// the catalog again. A process made by fork starts with no worker and no catalogs in the
// rounds: the parent's catalogs stay the parent's.
class TBdxUnlockThread {
 public:
  // The pause between two rounds.
  static constexpr int kRoundMs = 5;

  explicit TBdxUnlockThread(TBdxCatalog& Catalog);
  ~TBdxUnlockThread();  // Terminate
  TBdxUnlockThread(const TBdxUnlockThread&) = delete;
  TBdxUnlockThread& operator=(const TBdxUnlockThread&) = delete;

  // Takes the catalog out of the rounds and waits for a round in progress; safe to call
  // twice.
  void Terminate();

 private:
  TBdxCatalog* FCatalog;  // null once terminated
};

}  // namespace brindex
