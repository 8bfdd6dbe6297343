// The statement list of the handle interface.
#include "BdxStatementList.h"

namespace brindex {

TBdxStatementList& TBdxStatementList::Instance() {
  static TBdxStatementList list;
  return list;
}

int32_t TBdxStatementList::Add(int32_t SessHdl, TBdxSqlCatalog& Catalog) {
  // The statement is built before FLock is taken, so its constructor runs outside the lock.
  // Because `hold` is declared after `statement`, the lock is released first on every return, and
  // a statement rejected by the limit is freed outside the lock.
  auto statement = std::make_unique<TBdxStatement>(Catalog);
  std::lock_guard<std::mutex> hold(FLock);
  size_t slot = 0;
  while (slot < FEntries.size() && FEntries[slot].Statement) ++slot;
  // Slot n gives handle n + 1, so only slots 0 to 254 are used. Example: with 255 slots occupied,
  // slot is 255, and 256 >= 256 returns 0.
  if (slot + 1 >= static_cast<size_t>(kFirstRemoteHandle)) return 0;
  if (slot == FEntries.size()) FEntries.emplace_back();
  FEntries[slot] = TEntry{SessHdl, std::move(statement)};
  return static_cast<int32_t>(slot) + 1;
}

TBdxStatement* TBdxStatementList::Get(int32_t StmtHdl, int32_t* SessHdl) {
  std::lock_guard<std::mutex> hold(FLock);
  // The pointer is returned after the lock is released. An empty slot gives null and writes
  // SessHdl 0, because DeleteSession and Delete reset it.
  if (StmtHdl <= 0 || static_cast<size_t>(StmtHdl) > FEntries.size()) return nullptr;
  TEntry& entry = FEntries[static_cast<size_t>(StmtHdl) - 1];
  if (SessHdl) *SessHdl = entry.SessHdl;
  return entry.Statement.get();
}

bool TBdxStatementList::Delete(int32_t StmtHdl) {
  std::unique_ptr<TBdxStatement> statement;
  {
    std::lock_guard<std::mutex> hold(FLock);
    if (StmtHdl <= 0 || static_cast<size_t>(StmtHdl) > FEntries.size()) return false;
    TEntry& entry = FEntries[static_cast<size_t>(StmtHdl) - 1];
    if (!entry.Statement) return false;
    statement = std::move(entry.Statement);
    entry.SessHdl = 0;
  }
  return true;  // the statement is freed outside the lock
}

void TBdxStatementList::DeleteSession(int32_t SessHdl) {
  // `freed` is declared before `hold`, so the statements it collects are destroyed after the lock
  // is released.
  std::vector<std::unique_ptr<TBdxStatement>> freed;
  std::lock_guard<std::mutex> hold(FLock);
  for (TEntry& entry : FEntries)
    if (entry.Statement && entry.SessHdl == SessHdl) {
      freed.push_back(std::move(entry.Statement));
      entry.SessHdl = 0;
    }
}

}  // namespace brindex
