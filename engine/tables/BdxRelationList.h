// The process's relation handles: a relation of session S (1-based) with relation index R
// (1 to 255) has the handle (S - 1) x 256 + R. The list maps handles to relations without
// owning them (the catalog of the session owns its relations).
#pragma once

#include <array>
#include <cstdint>

#include "qwCriticalSection.h"

namespace brindex {

class TBdxRelation;

class TRelationList {
 public:
  static constexpr int kMaxSessions = 100;
  static constexpr int kRelationsPerSession = 256;
  // The highest valid handle: session 100, relation index 64.
  static constexpr int32_t kMaxValidHandle = (kMaxSessions - 1) * kRelationsPerSession + 64;
  // Relation index 254 of each session is its temporary handle.
  static constexpr int kTemporaryRltnIdx = 254;

  TRelationList() = default;
  TRelationList(const TRelationList&) = delete;
  TRelationList& operator=(const TRelationList&) = delete;

  // The process's list, made on first use.
  static TRelationList& Instance();

  static int32_t CalcRltnHdl(int32_t SessHdl, int RltnIdx) {
    return (SessHdl - 1) * kRelationsPerSession + RltnIdx;
  }
  static int32_t GetSessionHandle(int32_t RltnHdl) { return RltnHdl / kRelationsPerSession + 1; }
  static int GetRltnIdx(int32_t RltnHdl) { return RltnHdl % kRelationsPerSession; }
  static int32_t GetTemporaryHandle(int32_t SessHdl) {
    return CalcRltnHdl(SessHdl, kTemporaryRltnIdx);
  }

  // The relation of a handle, or null (also for handles out of range).
  TBdxRelation* GetRelation(int32_t RltnHdl);
  TBdxRelation* GetSessionRelation(int32_t SessHdl, int RltnIdx);
  // Registers Relation under the handle (null clears it); false for a handle out of range.
  bool SetRelation(int32_t RltnHdl, TBdxRelation* Relation);
  void RemoveRelation(int32_t RltnHdl) { SetRelation(RltnHdl, nullptr); }
  // Some handle names this relation.
  bool IsValidRelation(const TBdxRelation* Relation);
  // Positive, at most kMaxValidHandle, and naming an active relation.
  bool IsValidRltnHdl(int32_t RltnHdl);

 private:
  static constexpr int32_t kSlots = kMaxSessions * kRelationsPerSession;
  static bool InRange(int32_t RltnHdl) { return RltnHdl > 0 && RltnHdl < kSlots; }

  std::array<TBdxRelation*, kSlots> FRelations{};  // guarded by FCriticalSection
  TqwCriticalSection FCriticalSection;
};

}  // namespace brindex
