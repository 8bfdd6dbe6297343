// The stream through which blob and memo values are read and written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbframework {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Copies at most Count bytes from the position and advances; the number copied.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes Count bytes at the position and advances; the number written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // The new position; a position before the start is taken as the start.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size() = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
  // Everything from the position to the end.
  std::vector<uint8_t> ReadRest();
};

// A stream over bytes it holds.
class TBytesStream : public TStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(std::vector<uint8_t> Bytes) : FBytes(std::move(Bytes)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
  int64_t FPosition = 0;
};

}  // namespace dbframework
