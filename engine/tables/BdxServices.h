// What the relations of one session share: the last error, the expression factories, the
// file systems of the database, the sorter and value stack, the session's defaults and
// settings, and the log file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "BdxError.h"
#include "BdxExpressionHooks.h"
#include "BdxPageMan.h"
#include "BdxSort.h"
#include "BdxStack.h"
#include "qwCrypt.h"
#include "qwFileSystem.h"

namespace brindex {

enum TBdxIsolationLevel : uint8_t {
  tilNone = 0,
  tilReadUncommitted = 1,
  tilReadCommitted = 2,
  tilRepeatableRead = 3,
};

enum TBdxDataBaseType : uint8_t { dbtDirectory = 0, dbtSingleFile = 1 };

// One services object per session, used by that session's thread only (the unlock thread
// reaches the relations, never the services). The file systems are not owned: the
// session that opens the database sets them and keeps them alive while relations use them.
class TBdxServices : public TBdxExpressionFactory, public TBdxLog {
 public:
  // Makes a calculation or condition of a source text for a table level (null: the
  // default factory is used).
  using TCreateCalculation = std::function<std::unique_ptr<TBdxCalculation>(
      TBdxExpressionSyntax Syntax, const std::u16string& Source, int Level)>;
  using TCreateCondition = std::function<std::unique_ptr<TBdxCondition>(
      TBdxExpressionSyntax Syntax, const std::u16string& Source, int Level)>;
  // Index 1-254 of an open relation of the session with that table name, else 0.
  using TFindRltnIdx = std::function<int(const std::u16string& TableName)>;
  // Opens a table of the session by name (Force, Rights): its relation index, or a
  // negated engine error (recorded in these services).
  using TOpenRelation =
      std::function<int(const std::u16string& TableName, bool Force, uint32_t Rights)>;
  // Asked for a table's password (the table name); false when the user declines.
  using TPasswordCallback = std::function<bool(const std::u16string& TableName, std::u16string&)>;

  static constexpr int32_t kDefBlobBlockSize = 512;
  static constexpr int32_t kDefIndPageSize = 4096;
  static constexpr int kMaxLogLevel = 4;

  // SessionHdl is also the page-manager client of the session's storages.
  explicit TBdxServices(int32_t SessionHdl = 1, TBdxPageManager* PageManager = nullptr);
  ~TBdxServices() override;
  TBdxServices(const TBdxServices&) = delete;
  TBdxServices& operator=(const TBdxServices&) = delete;

  // Expressions from source texts with the stored-expression rules of a table level: from
  // level 5 a leading "@" marks procedural language, else SQL; below, always procedural.
  std::unique_ptr<TBdxCalculation> CreateCalculation(const std::u16string& Source, int TableLevel);
  std::unique_ptr<TBdxCondition> CreateCondition(const std::u16string& Source, int TableLevel);
  // TBdxExpressionFactory: through the installed callbacks, else the default factory.
  std::unique_ptr<TBdxCalculation> CreateCalculation(TBdxExpressionSyntax Syntax,
                                                     const std::u16string& Source,
                                                     int Level) override;
  std::unique_ptr<TBdxCondition> CreateCondition(TBdxExpressionSyntax Syntax,
                                                 const std::u16string& Source, int Level) override;

  // The cipher of a method with a key; null when the key cannot serve the method.
  static std::unique_ptr<TBdxEncryption> CreateEncryption(TqwEncryptionMethod Method,
                                                          const std::u16string& Key);
  // The file system that holds the tables of Directory: the container of a single-file
  // database, else the data file system.
  TqwFileSystem* DetermineFileSystem(const std::u16string& Directory);

  // The last error. Each recording operation answers -(the code recorded).
  int16_t SetLastError(int16_t Code, const FormatArgs& Args = {});
  int16_t SetLastError(const std::exception& Error);
  // An engine exception carrying the last error (code and text).
  EBdxEngine CreateLastErrorExc() const;
  void ClearLastError() { FLastError.Clear(); }
  int16_t LastErrorCode() const { return FLastError.FLastErrorCode; }
  const std::string& LastErrorMsg() const { return FLastError.FLastErrorMsg; }
  TBdxLastError& LastError() { return FLastError; }

  // The log: level 0 (off) to 4. Raising it from 0 opens "BdxLog<station>_01.txt" in the
  // private directory after moving the older logs of the station one number up (the
  // fifth is deleted); lowering it to 0 closes it. EBdxEngine 3 when the file cannot be
  // made.
  void SetLogLevel(int Value);
  int LogLevel() const { return FLogLevel; }
  // TBdxLog: one line "time<TAB>severity<TAB>category<TAB>text" while the log is open.
  void Write(int Severity, std::string_view Title, std::string_view Text) override;
  // The log file's name for a station and number.
  static std::string LogFileName(int32_t Station, int Number);

  TBdxPageManager& PageManager() const { return *FPageManager; }

  int32_t FSessionHdl;
  bool FCaseSensitive = false;
  char16_t FDecimalChar = u',';
  bool FAutoCreateIndexes = true;
  std::u16string FPrivateDir;  // an OS directory (UTF-16), for log files
  int32_t FStation = 0;
  std::u16string FIDName;
  bool FNetDrv = false;
  TBdxIsolationLevel FIsolationLevel = tilNone;
  TBdxStack FStack;
  TBdxSorter FSorter;
  TBdxDataBaseType FDataBaseType = dbtDirectory;
  TqwFileSystem* FDataFileSystem = nullptr;  // the tables
  TqwFileSystem* FLockFileSystem = nullptr;  // lock, move and redo files
  TqwFileSystem* FOSFileSystem = nullptr;
  int32_t FLockingTimeout = 0;
  TCreateCalculation FOnCreateCalculation;
  TCreateCondition FOnCreateCondition;
  TFindRltnIdx FOnFindRltnIdx;
  TOpenRelation FOnOpenRelation;
  TPasswordCallback FPasswordCallback;
  int32_t DefBlobBlockSize = kDefBlobBlockSize;
  int32_t DefIndPageSize = kDefIndPageSize;

 private:
  void OpenLog();
  void CloseLog();

  TBdxPageManager* FPageManager;
  TBdxLastError FLastError;
  std::FILE* FLogFile = nullptr;
  int FLogLevel = 0;
};

}  // namespace brindex
