// Reads the lexicon's entries from the editable text files under data/lexicon.
// Format: an entry starts with a line "** " + headword; the lines up to the next such
// line are its description (blank lines at its start and end dropped, inner line breaks
// kept as "\n"); lines starting with '#' before a file's first entry are comments.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lapora {

struct LexiconEntry {
  std::u16string Headword;
  std::u16string Description;
  std::string Source;  // "file:line" of the headword, for messages
};

// A source file that does not follow the format; the message names file and line.
class LexiconFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The entries of one file, in file order.
std::vector<LexiconEntry> ReadLexiconFile(const std::filesystem::path& file);

// The entries of every *.txt file of a directory, files in name order.
std::vector<LexiconEntry> ReadLexiconDirectory(const std::filesystem::path& directory);

}  // namespace lapora
