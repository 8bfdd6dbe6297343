// The session services: last error, expression factories, file-system choice and the
// rotating log file.
#include "BdxServices.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "qwText.h"

namespace brindex {

namespace {

// Each station keeps up to five numbered logs, and number 01 is always the one being written.
constexpr int kLogFilesPerStation = 5;

std::filesystem::path LogPath(const std::u16string& Directory, const std::string& Name) {
  // The UTF-16 directory is converted to UTF-8 to build the file-system path.
  std::filesystem::path path(Utf16ToUtf8(Directory));
  return path / Name;
}

}  // namespace

// FStack is declared before FSorter, so it is constructed first when its address is handed to the
// sorter. A null PageManager falls back to the process-wide page manager.
TBdxServices::TBdxServices(int32_t SessionHdl, TBdxPageManager* PageManager)
    : FSessionHdl(SessionHdl),
      FSorter(&FStack),
      FPageManager(PageManager ? PageManager : &TBdxPageManager::Instance()),
      FLastError(this) {}

TBdxServices::~TBdxServices() {
  // Destroying the services closes an open log file.
  CloseLog();
}

std::unique_ptr<TBdxCalculation> TBdxServices::CreateCalculation(const std::u16string& Source,
                                                                 int TableLevel) {
  // ParseStoredExpression splits off the "@" marker into a syntax and the bare source. The call
  // then goes through the virtual overload, so installed callbacks still apply.
  TBdxStoredExpression stored = ParseStoredExpression(Source, TableLevel);
  return CreateCalculation(stored.Syntax, stored.Source, TableLevel);
}

std::unique_ptr<TBdxCondition> TBdxServices::CreateCondition(const std::u16string& Source,
                                                             int TableLevel) {
  TBdxStoredExpression stored = ParseStoredExpression(Source, TableLevel);
  return CreateCondition(stored.Syntax, stored.Source, TableLevel);
}

std::unique_ptr<TBdxCalculation> TBdxServices::CreateCalculation(TBdxExpressionSyntax Syntax,
                                                                 const std::u16string& Source,
                                                                 int Level) {
  // An installed callback replaces the default factory entirely.
  if (FOnCreateCalculation) return FOnCreateCalculation(Syntax, Source, Level);
  return DefaultExpressionFactory().CreateCalculation(Syntax, Source, Level);
}

std::unique_ptr<TBdxCondition> TBdxServices::CreateCondition(TBdxExpressionSyntax Syntax,
                                                             const std::u16string& Source,
                                                             int Level) {
  if (FOnCreateCondition) return FOnCreateCondition(Syntax, Source, Level);
  return DefaultExpressionFactory().CreateCondition(Syntax, Source, Level);
}

std::unique_ptr<TBdxEncryption> TBdxServices::CreateEncryption(TqwEncryptionMethod Method,
                                                               const std::u16string& Key) {
  TqwCryptor cryptor;
  cryptor.SetEncryptionMethod(Method);
  cryptor.SetKey(Key);
  return cryptor.CreateEncryption();
}

// Directory is not used; the result is whatever FDataFileSystem holds, which is null until the
// session sets it.
TqwFileSystem* TBdxServices::DetermineFileSystem(const std::u16string& /*Directory*/) {
  // A single-file database keeps every table in its container; a directory database keeps
  // them below the data file system's base directory.
  return FDataFileSystem;
}

int16_t TBdxServices::SetLastError(int16_t Code, const FormatArgs& Args) {
  return FLastError.SetLastError(Code, Args);
}

int16_t TBdxServices::SetLastError(const std::exception& Error) {
  return FLastError.SetLastErrorFromException(Error);
}

EBdxEngine TBdxServices::CreateLastErrorExc() const {
  return EBdxEngine::CreateMsg(FLastError.FLastErrorCode, FLastError.FLastErrorMsg);
}

std::string TBdxServices::LogFileName(int32_t Station, int Number) {
  char name[64];
  // The %.2d format pads to two digits; for example, station 3 and number 1 give "BdxLog3_01.txt".
  std::snprintf(name, sizeof name, "BdxLog%d_%.2d.txt", Station, Number);
  return name;
}

void TBdxServices::SetLogLevel(int Value) {
  // Out-of-range levels are clamped to 0 to 4 before they are compared with the current level.
  if (Value < 0) Value = 0;
  if (Value > kMaxLogLevel) Value = kMaxLogLevel;
  if (Value == FLogLevel) return;
  // OpenLog runs before the level changes, so if it throws, the level stays 0. The opening line is
  // written only after the file exists, and the closing line is written before the file is closed.
  if (FLogLevel == 0) {
    OpenLog();
    FLogLevel = Value;
    Write(0, "Services", "Brindex log file opened");
  } else if (Value == 0) {
    Write(0, "Services", "Brindex log file closed");
    CloseLog();
    FLogLevel = 0;
  } else {
    FLogLevel = Value;
  }
}

void TBdxServices::OpenLog() {
  std::error_code ignored;
  // Rotation runs from the highest number down so that no file is overwritten. Number 5 is removed
  // first, then 4 becomes 5, and so on down to 1 becoming 2. Filesystem errors are swallowed
  // through the error_code.
  for (int n = kLogFilesPerStation; n >= 1; --n) {
    std::filesystem::path from = LogPath(FPrivateDir, LogFileName(FStation, n));
    if (n == kLogFilesPerStation) {
      std::filesystem::remove(from, ignored);
    } else if (std::filesystem::exists(from, ignored)) {
      std::filesystem::rename(from, LogPath(FPrivateDir, LogFileName(FStation, n + 1)), ignored);
    }
  }
  std::filesystem::path path = LogPath(FPrivateDir, LogFileName(FStation, 1));
  // Mode "w" starts number 01 empty, since any older 01 was renamed away just before.
  FLogFile = std::fopen(path.string().c_str(), "w");
  // Error 3 carries the path of the file that could not be created.
  if (!FLogFile) throw EBdxEngine(3, path.string());
}

void TBdxServices::CloseLog() {
  if (FLogFile) std::fclose(FLogFile);
  FLogFile = nullptr;
}

void TBdxServices::Write(int Severity, std::string_view Title, std::string_view Text) {
  if (!FLogFile) return;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // localtime_r is the POSIX re-entrant form, so no static tm buffer is shared.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(FLogFile, "%s\t%d\t%.*s\t%.*s\n", stamp, Severity, static_cast<int>(Title.size()),
               Title.data(), static_cast<int>(Text.size()), Text.data());
  // The flush after each line puts it in the file before Write returns.
  std::fflush(FLogFile);
}

}  // namespace brindex
