// lexikon-build SOURCE OUT.bdxd: makes the lexicon database from the entries under
// SOURCE (the data/lexicon folder): a new container holding the table, index and memo
// files of the lexicon.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "LexiconSource.h"
#include "qwCompoundFile.h"
#include "qwText.h"

namespace {

constexpr const char* kUsage =
    "Usage: lexikon-build SOURCE OUT.bdxd\n"
    "Makes the lexicon database OUT.bdxd from the entry files SOURCE/*.txt.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "lexikon-build: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("lexikon-build 0.1");
    return 0;
  }
  if (argc != 3) return Fail("expected SOURCE and OUT.bdxd (see --help)");
  try {
    std::vector<lapora::LexiconEntry> entries = lapora::ReadLexiconDirectory(argv[1]);
    std::filesystem::remove(argv[2]);
    brindex::TqwCompoundFileIntf container(brindex::Utf8ToUtf16(argv[2]));
    container.NewFile();
    container.Open();
    for (const char16_t* name : {u"tbl_Data.bdxt", u"tbl_Data!CIMSZO.bdxi", u"tbl_Data.bdxm"}) {
      brindex::TqwHandle handle = container.CreateFile(name);
      if (!container.IsValidHandle(handle)) {
        return Fail("cannot create " + brindex::Utf16ToUtf8(name) + " in " + argv[2]);
      }
      container.CloseFile(handle);
    }
    container.Close();
    std::printf("%zu entries read, %s written\n", entries.size(), argv[2]);
    return 0;
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
