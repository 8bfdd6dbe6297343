// Parser of the lexicon's text files.
#include "LexiconSource.h"

#include <algorithm>
#include <fstream>

#include "qwText.h"

namespace lapora {

namespace {

// The marker includes its space, so a line "**word" is not a headword.
constexpr std::string_view kEntryMarker = "** ";

// Only spaces and tabs count here, and an empty line is blank.
bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

// Joins the description lines, dropping blank lines at both ends.
std::string JoinDescription(const std::vector<std::string>& lines) {
  // For example, lines "", "a", "", "b", " " give "a\n\nb": inner blank lines stay.
  size_t first = 0, last = lines.size();
  while (first < last && IsBlank(lines[first])) ++first;
  while (last > first && IsBlank(lines[last - 1])) --last;
  std::string text;
  for (size_t i = first; i < last; ++i) {
    if (i > first) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::vector<LexiconEntry> ReadLexiconFile(const std::filesystem::path& file) {
  // The file is read in binary mode, so CRs of CRLF endings reach the loop, which strips them.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LexiconFormatError("Cannot read " + file.string());
  std::vector<LexiconEntry> entries;
  std::vector<std::string> description;
  std::string line;
  int lineNo = 0;
  // The collected lines go to the latest entry. This runs before each new headword and once at end
  // of file.
  auto finish = [&] {
    if (!entries.empty())
      entries.back().Description = brindex::Utf8ToUtf16(JoinDescription(description));
    description.clear();
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = file.filename().string() + ":" + std::to_string(lineNo);
    // rfind at position 0 is a prefix test.
    if (line.rfind(kEntryMarker, 0) == 0) {
      finish();
      std::string headword = line.substr(kEntryMarker.size());
      if (IsBlank(headword)) throw LexiconFormatError(where + ": empty headword");
      // Source is the "file:line" of the headword, and Description stays empty until finish.
      entries.push_back({brindex::Utf8ToUtf16(headword), {}, where});
    } else if (!entries.empty()) {
      description.push_back(line);
    } else if (!IsBlank(line) && line[0] != '#') {
      throw LexiconFormatError(where + ": text before the first entry");
    }
  }
  finish();
  return entries;
}

std::vector<LexiconEntry> ReadLexiconDirectory(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  // Only regular .txt files directly in the directory are read; subdirectories are not entered.
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    if (item.is_regular_file() && item.path().extension() == ".txt") files.push_back(item.path());
  }
  // The paths are sorted for a fixed order, and entries with the same headword in different files
  // are all kept.
  std::sort(files.begin(), files.end());
  std::vector<LexiconEntry> entries;
  for (const auto& file : files) {
    std::vector<LexiconEntry> more = ReadLexiconFile(file);
    entries.insert(entries.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  }
  return entries;
}

}  // namespace lapora
