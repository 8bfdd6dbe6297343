// The process-wide list of statements of the handle interface: a statement handle is its
// slot + 1; a new statement takes the first empty slot or is appended. Handles from 256 on
// would belong to remote sessions, which this engine does not serve.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "BdxStatement.h"

namespace brindex {

class TBdxStatementList {
 public:
  static constexpr int32_t kFirstRemoteHandle = 256;

  static TBdxStatementList& Instance();

  // A new statement of the session on Catalog: its handle, or 0 when no local handle is
  // left.
  int32_t Add(int32_t SessHdl, TBdxSqlCatalog& Catalog);
  // The statement of a handle and its session, or null.
  TBdxStatement* Get(int32_t StmtHdl, int32_t* SessHdl = nullptr);
  // Frees the statement and empties its slot; false for an unknown handle.
  bool Delete(int32_t StmtHdl);
  // Frees every statement of the session.
  void DeleteSession(int32_t SessHdl);

 private:
  struct TEntry {
    int32_t SessHdl = 0;
    std::unique_ptr<TBdxStatement> Statement;
  };
  std::mutex FLock;  // guards FEntries; a leaf lock
  std::vector<TEntry> FEntries;
};

}  // namespace brindex
