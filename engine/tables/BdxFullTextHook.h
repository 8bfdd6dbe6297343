// The hand-over points through which a base table passes every record change to its open
// full-text indexes. The word indexes themselves are built elsewhere; a table without any
// calls nothing.
#pragma once

#include <cstdint>
#include <string>

namespace brindex {

class IBdxFullTextIndex {
 public:
  virtual ~IBdxFullTextIndex() = default;
  // The text of the full-text columns of a record, filed under or removed from a number.
  virtual void InsertText(int32_t RecordNo, const std::u16string& Text) = 0;
  virtual void UpdateText(int32_t RecordNo, const std::u16string& OldText,
                          const std::u16string& NewText) = 0;
  virtual void DeleteText(int32_t RecordNo, const std::u16string& Text) = 0;
  // Called after the data file changed: applies the pending changes (Restart: a failed
  // replacement asks to start them again instead).
  virtual void ApplyChanges(bool Restart) = 0;
};

}  // namespace brindex
