// The stream through which a dataset's memo and blob fields are read and written. It reads
// the bytes that the dataset's blob cache holds for one field of one record buffer; a blob's
// header (its type and, for a linked blob, the file name) comes before the data start.
// A stream opened for writing replaces the cache entry when it is freed and marks the field
// modified.
#pragma once

#include <cstdint>
#include <vector>

#include "DBStream.h"
#include "DBTypes.h"

namespace brindex::bdxdataset {

class TBdxBlobStream : public dbframework::TStream {
 public:
  // Bytes: the cache entry (read streams read it in place; write streams collect their
  // own bytes and hand them over at the end through Store).
  // Header: what a written blob's data follows (two zero bytes for embedded data, or the
  // link of a linked value, which then also sets FileChanged).
  TBdxBlobStream(std::vector<uint8_t>& Bytes, bool IsBlob, dbframework::TBlobStreamMode Mode,
                 bool* Modified, std::vector<uint8_t> Header = {}, bool* FileChanged = nullptr);
  ~TBdxBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, dbframework::TSeekOrigin Origin) override;
  int64_t Size() override;
  // The whole cached bytes as UTF-16.
  std::u16string ReadWideString() const;

  // Blob header: the format ((b + 1) div 2 of the first signed 16-bit value b), whether the
  // data is embedded (b even), and where the data starts.
  int Format() const { return FFormat; }
  bool Embedded() const { return FEmbedded; }
  int64_t DataStart() const { return FStart; }

 private:
  std::vector<uint8_t>& FBytes;
  std::vector<uint8_t> FWritten;
  std::vector<uint8_t> FHeader;
  bool* FFileChanged;
  dbframework::TBlobStreamMode FMode;
  bool* FModified;
  bool FIsBlob;
  int64_t FStart = 0;
  int64_t FPosition = 0;
  int FFormat = 0;
  bool FEmbedded = true;
};

}  // namespace brindex::bdxdataset
