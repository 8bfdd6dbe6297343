// Reading cached blob bytes past their header, and writing new ones.
#include "BdxBlobStream.h"

#include <algorithm>
#include <cstring>

namespace brindex::bdxdataset {

TBdxBlobStream::TBdxBlobStream(std::vector<uint8_t>& Bytes, bool IsBlob,
                               dbframework::TBlobStreamMode Mode, bool* Modified,
                               std::vector<uint8_t> Header, bool* FileChanged)
    : FBytes(Bytes),
      FHeader(std::move(Header)),
      FFileChanged(FileChanged),
      FMode(Mode),
      FModified(Modified),
      FIsBlob(IsBlob) {
  // Only read streams over a blob with at least two bytes parse a header; otherwise FStart stays 0
  // and reading begins at byte 0.
  if (Mode != dbframework::bmRead || !IsBlob || FBytes.size() < 2) return;
  // The header is a little-endian signed 16-bit value. With bytes 02 00, the header is 2, the
  // format is 1, the data is embedded and it starts at 2. With 03 00, the header is 3, the format
  // is 2, the blob is linked, and the data starts after the name whose length is in bytes 2 and 3,
  // clamped to the buffer size.
  int16_t header = static_cast<int16_t>(FBytes[0] | (FBytes[1] << 8));
  FFormat = (header + 1) / 2;
  FEmbedded = header % 2 == 0;
  if (FEmbedded) {
    FStart = 2;
  } else {
    int64_t nameLength = FBytes.size() >= 4 ? (FBytes[2] | (FBytes[3] << 8)) : 0;
    FStart = std::min<int64_t>(4 + nameLength, static_cast<int64_t>(FBytes.size()));
  }
}

TBdxBlobStream::~TBdxBlobStream() {
  if (FMode == dbframework::bmRead) return;
  // The link flag is the low bit of the header's first byte.
  bool linked = FIsBlob && FHeader.size() >= 2 && (FHeader[0] & 1) != 0;
  if (FIsBlob && !linked && FWritten.empty()) {
    FBytes.clear();  // no data: NULL
  } else {
    // The header comes first and the written bytes follow, so a later read stream finds its
    // DataStart again.
    FBytes = std::move(FHeader);
    FBytes.insert(FBytes.end(), FWritten.begin(), FWritten.end());
  }
  if (FModified) *FModified = true;
  if (linked && FFileChanged) *FFileChanged = true;
}

int64_t TBdxBlobStream::Size() {
  // A write stream reports what it has collected; a read stream reports only the bytes after the
  // header.
  if (FMode != dbframework::bmRead) return static_cast<int64_t>(FWritten.size());
  return static_cast<int64_t>(FBytes.size()) - FStart;
}

int64_t TBdxBlobStream::Read(void* Buffer, int64_t Count) {
  const std::vector<uint8_t>& bytes = FMode == dbframework::bmRead ? FBytes : FWritten;
  int64_t base = FMode == dbframework::bmRead ? FStart : 0;
  // The position is relative to the data start. Reading at or past the end returns 0 and leaves
  // the position where it is.
  int64_t available = static_cast<int64_t>(bytes.size()) - base - FPosition;
  int64_t n = std::min(Count, available);
  if (n <= 0) return 0;
  std::memcpy(Buffer, bytes.data() + base + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TBdxBlobStream::Write(const void* Buffer, int64_t Count) {
  if (FMode == dbframework::bmRead || Count <= 0) return 0;
  size_t end = static_cast<size_t>(FPosition + Count);
  // Seeking past the end and then writing leaves a gap, which resize fills with zeros.
  if (end > FWritten.size()) FWritten.resize(end);
  std::memcpy(FWritten.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TBdxBlobStream::Seek(int64_t Offset, dbframework::TSeekOrigin Origin) {
  int64_t base = Origin == dbframework::soBeginning ? 0
                 : Origin == dbframework::soCurrent ? FPosition
                                                    : Size();
  // A negative target is clamped to 0. For soEnd the base is Size(), which excludes the header.
  FPosition = std::max<int64_t>(base + Offset, 0);
  return FPosition;
}

std::u16string TBdxBlobStream::ReadWideString() const {
  // Starts at byte 0 regardless of FStart, and an odd final byte is dropped.
  std::u16string text(FBytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), FBytes.data(), text.size() * 2);
  return text;
}

}  // namespace brindex::bdxdataset
