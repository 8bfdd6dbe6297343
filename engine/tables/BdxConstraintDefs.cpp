// Candidate keys: the two joined forms of their column names.
#include "BdxConstraintDefs.h"

namespace brindex {

// Converts a candidate key's column names to and from one comma-joined text. ColumnNamesStr joins
// them, optionally wrapping each in "${...}". SetColumnNamesStr splits the text, trims spaces and
// unwraps braces, so either form reads back as the same names.
std::u16string TBdxCandidateKeyDef::ColumnNamesStr(bool Braced) const {
  std::u16string result;
  for (const std::u16string& name : FColumnNames) {
    if (!result.empty()) result += u',';
    result += Braced ? u"${" + name + u"}" : name;
  }
  return result;
}

void TBdxCandidateKeyDef::SetColumnNamesStr(const std::u16string& Text) {
  FColumnNames.clear();
  for (std::u16string name : SplitSpecification(Text)) {
    while (!name.empty() && name.front() == u' ') name.erase(0, 1);
    while (!name.empty() && name.back() == u' ') name.pop_back();
    if (name.size() >= 3 && name.compare(0, 2, u"${") == 0 && name.back() == u'}') {
      name = name.substr(2, name.size() - 3);
    }
    // Names left empty after trimming are dropped.
    if (!name.empty()) FColumnNames.push_back(std::move(name));
  }
}

}  // namespace brindex
