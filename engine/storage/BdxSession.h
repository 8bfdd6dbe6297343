// The process's registry of engine sessions: a session is registered under a handle
// (1 to 100) from its creation to its deletion, and found by that handle.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "qwCriticalSection.h"

namespace brindex {

// An engine session. The local session of the component layer derives from it.
class TBdxSession {
 public:
  TBdxSession() = default;
  TBdxSession(const TBdxSession&) = delete;
  TBdxSession& operator=(const TBdxSession&) = delete;
  virtual ~TBdxSession() = default;

  // Called with the session's handle once it is registered.
  virtual void Initialize(int32_t SessionHdl) = 0;
  // Called when the registry deletes the session, before it is freed.
  virtual void Uninitialize() = 0;
  // True while the session has its database open.
  virtual bool IsOpen() const = 0;

  int32_t ConnectionId() const { return FConnectionId; }
  void SetConnectionId(int32_t Value) { FConnectionId = Value; }

 protected:
  int32_t FConnectionId = 0;
};

// The registry. Every change takes its lock, and so do the lookups except GetSession; the
// sessions themselves are used by one thread at a time.
class TSessionList {
 public:
  static constexpr int kMaxSessions = 100;

  TSessionList() = default;
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // The process's registry, made on first use.
  static TSessionList& Instance();

  // Registers the session in the first empty slot, or appends it while fewer than 100
  // are registered; returns its handle (slot + 1), or -1 when the registry is full (the
  // session is then freed).
  int32_t AddSession(std::unique_ptr<TBdxSession> Item);
  // Uninitialises the session and frees it; its handle becomes free. Unknown handles
  // are ignored.
  void DeleteSession(int32_t SessHdl);
  // The session of a handle, or null. Every handle-interface call asks this, so it reads
  // a published copy of the slot instead of taking the lock.
  TBdxSession* GetSession(int32_t SessHdl) {
    if (SessHdl < 1 || SessHdl > kMaxSessions) return nullptr;
    return FPublished[static_cast<size_t>(SessHdl - 1)].load(std::memory_order_acquire);
  }
  bool ExistsSessionHdl(int32_t SessHdl);
  // The handle exists and its session is open.
  bool ValidSessionHdl(int32_t SessHdl);
  // The number of registered sessions.
  int GetCount();

 private:
  TBdxSession* Find(int32_t SessHdl);  // call with FCriticalSection held

  std::vector<std::unique_ptr<TBdxSession>> FSessions;  // slot = handle - 1; null = free
  TqwCriticalSection FCriticalSection;                  // guards FSessions
  // The sessions of FSessions, written under FCriticalSection, read without it.
  std::array<std::atomic<TBdxSession*>, kMaxSessions> FPublished{};
};

}  // namespace brindex
