// Opens the lexicon database file through the engine's file layer.
#include "LexiconDatabase.h"

#include <QStringList>

#include "BdxError.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"

namespace lapora {

namespace {

constexpr uint32_t kContainerMagic = 0x39E47581;

std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

}  // namespace

TLexiconDatabase::TLexiconDatabase() = default;

TLexiconDatabase::~TLexiconDatabase() {
  Disconnect();
}

void TLexiconDatabase::Connect() {
  Disconnect();
  auto files = std::make_unique<brindex::TqwOSFileSystem>();
  int handle =
      files->OpenFile(ToU16(Location), brindex::qwMode::ReadWrite | brindex::qwMode::ShareDenyNone);
  if (!files->IsValidHandle(handle)) {
    throw brindex::EBdxEngine(37, ToU16(Location));
  }
  uint8_t header[4] = {};
  if (files->FileRead(handle, 0, header, 4) != 4 ||
      brindex::TqwMemory::ReadUInt32(header, 0) != kContainerMagic) {
    files->CloseFile(handle);
    throw brindex::EBdxEngine(1, ToU16(Location));
  }
  FOSFiles = std::move(files);
  FHandle = handle;
}

void TLexiconDatabase::Disconnect() {
  FContainer.reset();
  if (FOSFiles && FOSFiles->IsValidHandle(FHandle)) FOSFiles->CloseFile(FHandle);
  FHandle = -1;
  FOSFiles.reset();
}

bool TLexiconDatabase::Connected() const {
  return FOSFiles != nullptr;
}

QStringList TLexiconDatabase::FileNames() const {
  return {};
}

}  // namespace lapora
