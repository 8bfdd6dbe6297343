// A session of the engine in this process: its services, its catalog and the file
// systems of its open database. Created by BdxCreateSession, kept in the session list
// under its handle, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BdxCatalog.h"
#include "BdxServices.h"
#include "BdxSession.h"
#include "qwFileSystem.h"

namespace brindex {

// Flags of OpenDb.
constexpr int32_t kOpenReadOnly = 0x01;
constexpr int32_t kOpenExclusive = 0x02;
constexpr int32_t kOpenSecureFlush = 0x04;
constexpr int32_t kOpenSharedReadOnly = 0x08;

class TBdxLocalSession : public TBdxSession {
 public:
  TBdxLocalSession() = default;
  ~TBdxLocalSession() override;

  void Initialize(int32_t SessionHdl) override;
  void Uninitialize() override;
  bool IsOpen() const override { return FCatalog && FCatalog->IsOpen(); }

  // Opens the database at Location (a container file or a directory): 0, or -58 when it
  // is not found, -53 for any other failure (the reason stays in the last error).
  int32_t OpenDb(const std::u16string& Location, const std::u16string& Password,
                 int32_t CacheSizeKB, int32_t Flags);
  void CloseDb();

  int32_t Handle() const { return FHandle; }
  TBdxServices& Services() { return *FServices; }
  TBdxCatalog& Catalog() { return *FCatalog; }
  bool IsSingleFile() const {
    return FServices && FServices->FDataBaseType == dbtSingleFile && FCatalog->IsOpen();
  }

  bool StopPrg = false;
  bool CtrlU = false;     // the user asked to break
  bool MustBreak = true;  // long operations look at CtrlU

 private:
  // The engine-error result of opening (negated engine code); raises nothing.
  int16_t OpenFiles(std::u16string Location);
  void ReleaseFiles();

  int32_t FHandle = 0;
  std::unique_ptr<TBdxServices> FServices;
  std::unique_ptr<TBdxCatalog> FCatalog;
  TqwFileSystem* FOSFileSystem = nullptr;          // registered with the page manager
  TqwFileSystem* FContainer = nullptr;             // registered with the page manager
  std::unique_ptr<TqwFileSystem> FLockFileSystem;  // the session's own
};

}  // namespace brindex
