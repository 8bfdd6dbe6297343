// What the units of the handle interface share: UTF-8 texts in and out of caller-owned
// buffers, the local session of a handle, and engine results as result codes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>

#include "BdxHandleInterface.h"
#include "BdxLocalSession.h"
#include "BdxRelationList.h"
#include "qwText.h"

namespace brindex::handles {

inline std::u16string Text(const char* Value) {
  return Value ? Utf8ToUtf16(Value) : std::u16string();
}

// Copies Value with its NUL into Buffer: its length, or -103 when it does not fit (an
// empty text is written then when there is room for the NUL).
inline int32_t CopyOut(const std::string& Value, char* Buffer, int32_t Capacity) {
  if (!Buffer || Capacity <= 0) return BDX_E_BUFFER_TOO_SMALL;
  if (static_cast<int64_t>(Value.size()) >= Capacity) {
    Buffer[0] = '\0';
    return BDX_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Value.c_str(), Value.size() + 1);
  return static_cast<int32_t>(Value.size());
}

// Every call of the interface asks this: the exact type is compared first, which costs
// less than the general cast.
inline TBdxLocalSession* LocalSession(int32_t SessHdl) {
  TBdxSession* session = TSessionList::Instance().GetSession(SessHdl);
  if (session && typeid(*session) == typeid(TBdxLocalSession))
    return static_cast<TBdxLocalSession*>(session);
  return dynamic_cast<TBdxLocalSession*>(session);
}

// A session with its database open.
inline TBdxLocalSession* OpenSession(int32_t SessHdl) {
  TBdxLocalSession* session = LocalSession(SessHdl);
  return session && session->IsOpen() ? session : nullptr;
}

// The result code of a negated engine error (recorded in the services already).
inline int32_t EngineResult(int32_t Result) {
  if (Result >= 0) return Result;
  switch (-Result) {
    case 19:
      return BDX_E_RECORD_NOT_FOUND;
    case 30:
      return BDX_E_NOT_UNIQUE;
    case 34:
    case 160:
      return BDX_E_READ_ONLY;
    case 104:
    case 105:
      return BDX_E_TABLE_LOCKED;
    case 95:
      return BDX_E_NO_INDEX;
    case 110:
      return BDX_E_INVALID_CONDITION;
    case 181:
      return BDX_E_NOT_EDITING;
    case 55:
      return BDX_E_TRANSFER_ACTIVE;
    case 56:
      return BDX_E_NO_TRANSFER;
    default:
      return BDX_E_ENGINE;
  }
}

// Runs Body on the local session of a handle; -105 for an invalid handle, -102 (engine
// error 123 recorded) when Body raises.
template <typename Body>
int32_t WithSession(int32_t SessHdl, bool NeedsOpen, Body&& body) {
  TBdxLocalSession* session = NeedsOpen ? OpenSession(SessHdl) : LocalSession(SessHdl);
  if (!session) return BDX_E_INVALID_SESSION;
  try {
    return body(*session);
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
}

// The session and relation index of a relation handle.
template <typename Body>
int32_t WithRelation(int32_t RltnHdl, Body&& body) {
  if (RltnHdl <= 0) return BDX_E_INVALID_RELATION;
  int32_t sessHdl = TRelationList::GetSessionHandle(RltnHdl);
  if (!OpenSession(sessHdl)) return BDX_E_INVALID_RELATION;
  return WithSession(sessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    int index = TRelationList::GetRltnIdx(RltnHdl);
    TBdxRelation* relation = session.Catalog().GetRelation(index);
    if (!relation) return BDX_E_INVALID_RELATION;
    return body(session, index, *relation);
  });
}

}  // namespace brindex::handles
