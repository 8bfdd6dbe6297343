// Helpers of the stream base.
#include "DBStream.h"

#include <cstring>

namespace dbframework {

std::vector<uint8_t> TStream::ReadRest() {
  int64_t rest = Size() - Position();
  // A position past the end makes rest negative, which gives an empty result.
  std::vector<uint8_t> bytes(rest > 0 ? static_cast<size_t>(rest) : 0);
  int64_t read = bytes.empty() ? 0 : Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The result is cut to what Read actually copied.
  bytes.resize(static_cast<size_t>(read > 0 ? read : 0));
  return bytes;
}

int64_t TBytesStream::Read(void* Buffer, int64_t Count) {
  int64_t available = Size() - FPosition;
  int64_t n = Count < available ? Count : available;
  // A position beyond the end makes available negative, so nothing is read.
  if (n <= 0) return 0;
  std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TBytesStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  size_t end = static_cast<size_t>(FPosition + Count);
  // Writing past the end grows the bytes and zero-fills any gap.
  if (end > FBytes.size()) FBytes.resize(end);
  std::memcpy(FBytes.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TBytesStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
  // Negative targets clamp to 0, while positions past the end are allowed.
  FPosition = base + Offset < 0 ? 0 : base + Offset;
  return FPosition;
}

}  // namespace dbframework
