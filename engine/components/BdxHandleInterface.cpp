// The handle interface over local sessions: handles are looked up in the session list and
// the relation list; engine exceptions never cross the C boundary (they become -102 with
// the reason in the session's last error).
#include "BdxHandleInterface.h"

#include <cstring>
#include <string>
#include <vector>

#include "BdxHandleSupport.h"
#include "BdxLocalSession.h"
#include "BdxRelationList.h"
#include "BdxResultMessages.h"
#include "BdxStatementList.h"
#include "BdxTableHandles.h"
#include "qwText.h"

using namespace brindex;
using namespace brindex::handles;

namespace {

// A location of the form host:port names a server rather than a file or directory.
bool IsServerAddress(const char* Location) {
  if (!Location) return false;
  std::string text(Location);
  size_t colon = text.rfind(':');
  // A null location never names a server. The colon must stand at index 2 or later, so a drive
  // letter is not read as a host: "C:80" fails there. A text with nothing after the last colon
  // also fails.
  if (colon == std::string::npos || colon < 2 || colon + 1 >= text.size()) return false;
  // Any slash or backslash makes the location a path, so "srv:80/db" is not a server.
  if (text.find_first_of("\\/") != std::string::npos) return false;
  // Only digits may follow the last colon: "srv:8080" names a server, "srv:80a" does not.
  return text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

}  // namespace

extern "C" {

int32_t BdxGetErrorMsg(int32_t Code, char* Buffer, int32_t Capacity) {
  // The result is CopyOut's: the message length, or a negative code when Buffer cannot take it.
  return CopyOut(std::string(GetResultMessage(Code)), Buffer, Capacity);
}

int32_t BdxCreateSession(const char* Location) {
  // Remote sessions are not served by this engine: their handles are invalid.
  if (IsServerAddress(Location)) return BDX_E_INVALID_SESSION;
  try {
    // The list owns the session once it is moved in. The raw pointer keeps the session reachable
    // so it can be initialized with the handle the list assigned.
    auto session = std::make_unique<TBdxLocalSession>();
    TBdxLocalSession* raw = session.get();
    int32_t handle = TSessionList::Instance().AddSession(std::move(session));
    // A non-positive handle means the list did not take the session.
    if (handle <= 0) return BDX_E_CREATE_SESSION;
    raw->Initialize(handle);
    return handle;
  } catch (const std::exception&) {
    return BDX_E_CREATE_SESSION;
  }
}

int32_t BdxSessDelete(int32_t SessHdl) {
  // Statements and table handles of the session are removed before the session, so none of them
  // outlives the session they belong to.
  if (!LocalSession(SessHdl)) return BDX_E_INVALID_SESSION;
  TBdxStatementList::Instance().DeleteSession(SessHdl);
  TBdxTableHandleList::Instance().DeleteSession(SessHdl);
  TSessionList::Instance().DeleteSession(SessHdl);
  return BDX_OK;
}

int32_t BdxSessSetPasswordCallback(int32_t SessHdl, BdxPasswordCallback Callback, void* Context) {
  // Calls here that touch only the session's services pass false to WithSession; the calls that
  // use the session's catalog pass true.
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    // A null callback removes any earlier one, so the engine no longer asks for table passwords.
    if (!Callback) {
      session.Services().FPasswordCallback = nullptr;
      return BDX_OK;
    }
    session.Services().FPasswordCallback =
        [Callback, Context, SessHdl](const std::u16string& TableName, std::u16string& Key) {
          std::vector<char> buffer(512, '\0');
          std::string name = Utf16ToUtf8(TableName);
          // Only an answer of exactly 1 retries the open; any other answer gives up.
          if (Callback(Context, SessHdl, name.c_str(), buffer.data(), 512) != 1) return false;
          // The last byte is forced to NUL, so a callback that fills all 512 bytes still yields a
          // terminated key of at most 511 bytes.
          buffer.back() = '\0';
          Key = Utf8ToUtf16(buffer.data());
          return true;
        };
    return BDX_OK;
  });
}

int32_t BdxSessSetSystemSettings(int32_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    // Zero or negative sizes keep the current defaults, so a caller can change just one of the
    // two.
    if (IndexPageSize > 0) session.Services().DefIndPageSize = IndexPageSize;
    if (BlobBlockSize > 0) session.Services().DefBlobBlockSize = BlobBlockSize;
    return BDX_OK;
  });
}

int32_t BdxSessSetSettings(int32_t SessHdl, int32_t CaseSensitive, int32_t /*CaretSwitch*/,
                           int32_t AutoCreateIndexes, int32_t LockingTimeout) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    // Any non-zero value switches a setting on; CaretSwitch is accepted but ignored.
    session.Services().FCaseSensitive = CaseSensitive != 0;
    session.Services().FAutoCreateIndexes = AutoCreateIndexes != 0;
    session.Services().FLockingTimeout = LockingTimeout;
    return BDX_OK;
  });
}

int32_t BdxSessSetLogLevel(int32_t SessHdl, int32_t Level) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().SetLogLevel(Level);
    return BDX_OK;
  });
}

int32_t BdxSessGetLastError(int32_t SessHdl, int32_t* ErrorNo, char* Reason, int32_t Capacity) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    // Both outputs are optional. With a null Reason only the error number is filled in.
    if (ErrorNo) *ErrorNo = session.Services().LastErrorCode();
    if (!Reason) return BDX_OK;
    int32_t length = CopyOut(session.Services().LastErrorMsg(), Reason, Capacity);
    // A CopyOut failure such as a too-small buffer is passed back; otherwise the result is BDX_OK,
    // not the length.
    return length < 0 ? length : BDX_OK;
  });
}

int32_t BdxSessGetLastErrorPos(int32_t SessHdl, int32_t* Line, int32_t* Column) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    if (Line) *Line = session.Services().LastError().FLastErrorLineNo;
    if (Column) *Column = session.Services().LastError().FLastErrorPos;
    return BDX_OK;
  });
}

int32_t BdxSessOpenDb(int32_t SessHdl, const char* Location, const char* /*UserName*/,
                      const char* Password, int32_t CacheSizeKB, int32_t Flags) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    // UserName is ignored; the location and password are converted with Text before the open.
    return session.OpenDb(Text(Location), Text(Password), CacheSizeKB, Flags);
  });
}

int32_t BdxSessCloseDb(int32_t SessHdl) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    // Closing the database drops the session's statements and table handles first, as
    // BdxSessDelete does, but the session itself stays usable.
    TBdxStatementList::Instance().DeleteSession(SessHdl);
    TBdxTableHandleList::Instance().DeleteSession(SessHdl);
    session.CloseDb();
    return BDX_OK;
  });
}

int32_t BdxSessIsSingleFile(int32_t SessHdl) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    return session.IsSingleFile() ? 1 : 0;
  });
}

int32_t BdxSessGetDbInfo(int32_t SessHdl, int32_t* ManagementLevel, int32_t* EncryptionMethod) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    if (ManagementLevel) *ManagementLevel = session.Catalog().ManagementLevel();
    // The method of the system tables (1, none, for an unmanaged database).
    const uint8_t method = HeaderFromEncryptionMethod(session.Catalog().SystemEncryptionMethod());
    // A stored method of 0 is reported as 1, so callers never see 0.
    if (EncryptionMethod) *EncryptionMethod = method == 0 ? 1 : method;
    return BDX_OK;
  });
}

int32_t BdxSessGetTableNames(int32_t SessHdl, char* Buffer, int32_t Capacity) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    std::vector<std::u16string> names;
    session.Catalog().GetTableNames(names);
    std::string joined;
    // Names are joined without a trailing separator: tables A and B give "A;B", and an empty
    // catalog gives an empty text.
    for (const std::u16string& name : names) {
      if (!joined.empty()) joined += ';';
      joined += Utf16ToUtf8(name);
    }
    return CopyOut(joined, Buffer, Capacity);
  });
}

int32_t BdxSessOpenTable(int32_t SessHdl, const char* TableName, const char* Key, int32_t Flags) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    TBdxCatalog& catalog = session.Catalog();
    uint32_t rights = static_cast<uint32_t>(Flags);
    // Exclusive access is refused up front only when a data file system exists and cannot give
    // exclusive files. The reason goes to the last error as engine error 117 with the table name.
    if ((rights & rgtExclusive) != 0 && session.Services().FDataFileSystem &&
        !session.Services().FDataFileSystem->SupportsExclusiveFiles()) {
      session.Services().SetLastError(
          117, FormatArgs{Text(TableName), std::u16string(u"exclusive access")});
      return BDX_E_ENGINE;
    }
    // The last error is cleared so that any reason left after this open belongs to it.
    session.Services().ClearLastError();
    // Write access is requested when any bit of rgtWriteMask is set in Flags.
    int index = catalog.TryOpenTable(Text(TableName), Text(Key), (rights & rgtWriteMask) != 0, true,
                                     rights);
    if (index > 0) {
      // Each successful open is held for the handle, which is why each open needs its own
      // BdxRltnClose.
      catalog.HoldForHandle(index);
      return catalog.GetRltnHdl(index);
    }
    // Only catalog results -94 and -38 get their own codes; every other non-positive index becomes
    // BDX_E_CANNOT_OPEN_TABLE.
    if (index == -94) return BDX_E_OUT_OF_MEMORY;
    if (index == -38) return BDX_E_WRONG_PASSWORD;
    return BDX_E_CANNOT_OPEN_TABLE;
  });
}

int32_t BdxSessFindRltnHdl(int32_t SessHdl, const char* TableName) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    int index = session.Catalog().FindRltnIdx(Text(TableName));
    // A table that is not open gives 0, not an error code.
    return index > 0 ? session.Catalog().GetRltnHdl(index) : 0;
  });
}

int32_t BdxSessCloseUnneededTables(int32_t SessHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    session.Catalog().CloseUnneededTables(false, false);
    return BDX_OK;
  });
}

int32_t BdxRltnClose(int32_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int index, TBdxRelation&) {
    // A negative result of CloseForHandle becomes BDX_E_CLOSE_RELATION; any other result is
    // success.
    return session.Catalog().CloseForHandle(index) < 0 ? BDX_E_CLOSE_RELATION : BDX_OK;
  });
}

int32_t BdxRltnRecordCount(int32_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) {
    // The record count is the return value itself.
    return relation.GetRecordCount();
  });
}

int32_t BdxRltnGetName(int32_t RltnHdl, char* Buffer, int32_t Capacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) {
    // The relation's UTF-16 name is converted to UTF-8 before copying, so the length returned
    // counts UTF-8 bytes.
    return CopyOut(Utf16ToUtf8(relation.GetName()), Buffer, Capacity);
  });
}

}  // extern "C"
