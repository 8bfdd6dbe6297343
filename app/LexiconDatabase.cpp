// Opens the lexicon database file as a single-file container through the engine.
#include "LexiconDatabase.h"

#include <QStringList>

#include "qwCompoundFile.h"

namespace lapora {

namespace {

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
  auto container = std::make_unique<brindex::TqwCompoundFileIntf>(ToU16(Location));
  container->Open();  // raises when the file is missing or not a container
  FContainer = std::move(container);
}

void TLexiconDatabase::Disconnect() {
  if (FContainer) FContainer->Close();
  FContainer.reset();
}

bool TLexiconDatabase::Connected() const {
  return FContainer != nullptr;
}

QStringList TLexiconDatabase::FileNames() const {
  QStringList names;
  if (!FContainer) return names;
  brindex::TqwFindFileRec search;
  for (bool found = FContainer->FindFirstFile(u"*", 0, search); found;
       found = FContainer->FindNextFile(search)) {
    names << QString::fromStdU16String(search.Name);
  }
  FContainer->FindFileClose(search);
  return names;
}

}  // namespace lapora
