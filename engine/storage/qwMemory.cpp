// Little-endian value encodings at byte offsets.
#include "qwMemory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Exception.h"

namespace brindex {

// Load and Store copy bytes as they lie, so the stored little-endian layout matches only on a
// little-endian host. The assert stops a build anywhere else.
static_assert(std::endian::native == std::endian::little,
              "stored values are little-endian and read in place");

namespace {

template <class T>
T Load(const void* Ptr, size_t Offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(Ptr) + Offset, sizeof value);
  return value;
}

template <class T>
void Store(void* Ptr, size_t Offset, T value) {
  std::memcpy(static_cast<uint8_t*>(Ptr) + Offset, &value, sizeof value);
}

// The number of units to store of a string of `size` units under a limit.
size_t Limited(size_t size, int maxLen, size_t whenNegative) {
  // A negative maxLen means the caller sets no limit, and whenNegative is used instead. Size 300
  // gives 255 for maxLen -1 with whenNegative 255, and 10 for maxLen 10.
  size_t limit = maxLen < 0 ? whenNegative : static_cast<size_t>(maxLen);
  return std::min(size, limit);
}

}  // namespace

int8_t TqwMemory::ReadInt8(const void* Ptr, size_t Offset) {
  return Load<int8_t>(Ptr, Offset);
}
void TqwMemory::WriteInt8(void* Ptr, size_t Offset, int8_t Value) {
  Store(Ptr, Offset, Value);
}
uint8_t TqwMemory::ReadUInt8(const void* Ptr, size_t Offset) {
  return Load<uint8_t>(Ptr, Offset);
}
void TqwMemory::WriteUInt8(void* Ptr, size_t Offset, uint8_t Value) {
  Store(Ptr, Offset, Value);
}
int16_t TqwMemory::ReadInt16(const void* Ptr, size_t Offset) {
  return Load<int16_t>(Ptr, Offset);
}
void TqwMemory::WriteInt16(void* Ptr, size_t Offset, int16_t Value) {
  Store(Ptr, Offset, Value);
}
uint16_t TqwMemory::ReadUInt16(const void* Ptr, size_t Offset) {
  return Load<uint16_t>(Ptr, Offset);
}
void TqwMemory::WriteUInt16(void* Ptr, size_t Offset, uint16_t Value) {
  Store(Ptr, Offset, Value);
}
int32_t TqwMemory::ReadInt32(const void* Ptr, size_t Offset) {
  return Load<int32_t>(Ptr, Offset);
}
void TqwMemory::WriteInt32(void* Ptr, size_t Offset, int32_t Value) {
  Store(Ptr, Offset, Value);
}
uint32_t TqwMemory::ReadUInt32(const void* Ptr, size_t Offset) {
  return Load<uint32_t>(Ptr, Offset);
}
void TqwMemory::WriteUInt32(void* Ptr, size_t Offset, uint32_t Value) {
  Store(Ptr, Offset, Value);
}
int64_t TqwMemory::ReadInt64(const void* Ptr, size_t Offset) {
  return Load<int64_t>(Ptr, Offset);
}
void TqwMemory::WriteInt64(void* Ptr, size_t Offset, int64_t Value) {
  Store(Ptr, Offset, Value);
}
double TqwMemory::ReadDouble(const void* Ptr, size_t Offset) {
  return Load<double>(Ptr, Offset);
}
void TqwMemory::WriteDouble(void* Ptr, size_t Offset, double Value) {
  Store(Ptr, Offset, Value);
}

double TqwMemory::ReadReal48(const void* Ptr, size_t Offset) {
  // The 6-byte layout is as follows. Byte 0 is the exponent biased by 129, with 0 meaning zero.
  // Bytes 1 to 4 and the low 7 bits of byte 5 hold a 39-bit fraction, least significant byte
  // first. The top bit of byte 5 is the sign. Example: exponent byte 129 with fraction 0 gives 1.0
  // * 2^0 = 1.0.
  const uint8_t* bytes = static_cast<const uint8_t*>(Ptr) + Offset;
  // Any value with a zero exponent byte reads as 0.0, whatever its other bytes hold.
  if (bytes[0] == 0) return 0.0;
  uint64_t mantissa = bytes[5] & 0x7F;
  for (int i = 4; i >= 1; --i) mantissa = (mantissa << 8) | bytes[i];
  // value = 1.mantissa (39 fraction bits) * 2^(exponent - 129)
  double fraction = 1.0 + std::ldexp(static_cast<double>(mantissa), -39);
  double value = std::ldexp(fraction, bytes[0] - 129);
  return (bytes[5] & 0x80) ? -value : value;
}

void TqwMemory::WriteReal48(void* Ptr, size_t Offset, double Value) {
  uint8_t* bytes = static_cast<uint8_t*>(Ptr) + Offset;
  std::memset(bytes, 0, 6);
  // Both zeros, positive and negative, are stored as six zero bytes.
  if (Value == 0.0) return;
  if (!std::isfinite(Value)) throw EConvertError("Floating point overflow");
  bool negative = Value < 0;
  int exponent = 0;
  double fraction = std::frexp(std::fabs(Value), &exponent);  // fraction in [0.5, 1)
  // Round the 39 fraction bits after the leading 1.
  uint64_t scaled = static_cast<uint64_t>(std::llround(std::ldexp(fraction, 40)));
  // A fraction just below 1 can round up to 2^40. Shifting right gives 2^39, and the exponent
  // rises by one, so the value becomes the next power of two.
  if (scaled >> 40) {  // rounding carried into a new leading bit
    scaled >>= 1;
    ++exponent;
  }
  // frexp's [0.5, 1) fraction means the value equals 1.f * 2^(exponent - 1), and 129 is added as
  // the bias. For 1.0 the result is 1 - 1 + 129 = 129.
  int biased = exponent - 1 + 129;
  // Magnitudes too small underflow silently to zero, while too large ones raise. A biased value of
  // 0 would read back as zero anyway.
  if (biased <= 0) return;  // below the smallest value: stored as zero
  if (biased > 255) throw EConvertError("Floating point overflow");
  // This drops the implicit bit 39, so 2^39 for 1.0 leaves a mantissa of 0.
  uint64_t mantissa = scaled & ((uint64_t{1} << 39) - 1);
  bytes[0] = static_cast<uint8_t>(biased);
  for (int i = 1; i <= 4; ++i) {
    bytes[i] = static_cast<uint8_t>(mantissa & 0xFF);
    mantissa >>= 8;
  }
  bytes[5] = static_cast<uint8_t>((mantissa & 0x7F) | (negative ? 0x80 : 0));
}

TGUID TqwMemory::ReadGuid(const void* Ptr, size_t Offset) {
  // The GUID takes 16 bytes. D1 is 4 bytes and D2 and D3 are 2 bytes each, all little-endian, and
  // D4's 8 bytes are copied as they lie.
  TGUID guid;
  guid.D1 = ReadUInt32(Ptr, Offset);
  guid.D2 = ReadUInt16(Ptr, Offset + 4);
  guid.D3 = ReadUInt16(Ptr, Offset + 6);
  std::memcpy(guid.D4, static_cast<const uint8_t*>(Ptr) + Offset + 8, 8);
  return guid;
}

void TqwMemory::WriteGuid(void* Ptr, size_t Offset, const TGUID& Value) {
  WriteUInt32(Ptr, Offset, Value.D1);
  WriteUInt16(Ptr, Offset + 4, Value.D2);
  WriteUInt16(Ptr, Offset + 6, Value.D3);
  std::memcpy(static_cast<uint8_t*>(Ptr) + Offset + 8, Value.D4, 8);
}

std::string TqwMemory::ReadBPAnsiString(const void* Ptr, size_t Offset) {
  const char* bytes = static_cast<const char*>(Ptr) + Offset;
  // The count byte is read first, and that many bytes follow it. Zero bytes inside are kept, not
  // treated as an end.
  return std::string(bytes + 1, ReadUInt8(Ptr, Offset));
}

void TqwMemory::WriteBPAnsiString(void* Ptr, size_t Offset, int MaxLen, const std::string& Value) {
  // The length is cut to MaxLen when it is not negative, and always to 255, since one byte holds
  // it. A 300-character value with MaxLen -1 stores 255 bytes, 256 with the prefix.
  size_t length = Limited(Value.size(), MaxLen, 255);
  length = std::min<size_t>(length, 255);
  WriteUInt8(Ptr, Offset, static_cast<uint8_t>(length));
  std::memcpy(static_cast<uint8_t*>(Ptr) + Offset + 1, Value.data(), length);
}

std::string TqwMemory::ReadWPAnsiString(const void* Ptr, size_t Offset) {
  const char* bytes = static_cast<const char*>(Ptr) + Offset;
  return std::string(bytes + 2, ReadUInt16(Ptr, Offset));
}

void TqwMemory::WriteWPAnsiString(void* Ptr, size_t Offset, int MaxLen, const std::string& Value) {
  // This works as the byte-prefixed form does, but with a 2-byte count capped at 65535, taking 2 +
  // length bytes.
  size_t length = Limited(Value.size(), MaxLen, 65535);
  length = std::min<size_t>(length, 65535);
  WriteUInt16(Ptr, Offset, static_cast<uint16_t>(length));
  std::memcpy(static_cast<uint8_t*>(Ptr) + Offset + 2, Value.data(), length);
}

std::u16string TqwMemory::ReadWPWideString(const void* Ptr, size_t Offset) {
  // The count is in UTF-16 units, and 2 * count bytes of data follow the prefix.
  size_t length = ReadUInt16(Ptr, Offset);
  std::u16string value(length, u'\0');
  std::memcpy(value.data(), static_cast<const uint8_t*>(Ptr) + Offset + 2, length * 2);
  return value;
}

void TqwMemory::WriteWPWideString(void* Ptr, size_t Offset, int MaxLen,
                                  const std::u16string& Value) {
  size_t length = Value.size();
  // The limit is as Limited applies it, then capped at 65535 units. length * 2 bytes are copied
  // after the prefix.
  if (MaxLen >= 0 && static_cast<size_t>(MaxLen) < length) length = static_cast<size_t>(MaxLen);
  length = std::min<size_t>(length, 65535);
  WriteUInt16(Ptr, Offset, static_cast<uint16_t>(length));
  std::memcpy(static_cast<uint8_t*>(Ptr) + Offset + 2, Value.data(), length * 2);
}

std::string TqwMemory::ReadZTAnsiString(const void* Ptr, size_t Offset) {
  // The string is read up to the first zero byte, which must lie inside the buffer.
  return std::string(static_cast<const char*>(Ptr) + Offset);
}

void TqwMemory::WriteZTAnsiString(void* Ptr, size_t Offset, int MaxLen, const std::string& Value) {
  // A negative MaxLen stores the whole value, and length + 1 bytes are written with the
  // terminator. A value with an inner NUL is written whole but reads back only up to that NUL.
  size_t length = Limited(Value.size(), MaxLen, Value.size());
  std::memcpy(static_cast<uint8_t*>(Ptr) + Offset, Value.data(), length);
  WriteUInt8(Ptr, Offset + length, 0);
}

std::u16string TqwMemory::ReadZTWideString(const void* Ptr, size_t Offset) {
  std::u16string value;
  // Each unit is read through ReadUInt16, so an odd Offset works. Reading stops at the first zero
  // unit.
  for (size_t at = Offset;; at += 2) {
    char16_t unit = ReadUInt16(Ptr, at);
    if (unit == 0) return value;
    value += unit;
  }
}

void TqwMemory::WriteZTWideString(void* Ptr, size_t Offset, int MaxLen,
                                  const std::u16string& Value) {
  // length * 2 + 2 bytes are written, the last two being the zero terminator.
  size_t length = Limited(Value.size(), MaxLen, Value.size());
  std::memcpy(static_cast<uint8_t*>(Ptr) + Offset, Value.data(), length * 2);
  WriteUInt16(Ptr, Offset + length * 2, 0);
}

std::unique_ptr<uint8_t[]> TqwMemory::AllocMemory(size_t Size, bool Init) {
  // Without Init the bytes are left unset, so they must be written before they are read.
  return Init ? std::make_unique<uint8_t[]>(Size) : std::make_unique_for_overwrite<uint8_t[]>(Size);
}

void TqwMemory::ReallocMemory(std::unique_ptr<uint8_t[]>& Buffer, size_t OldSize, size_t NewSize) {
  // The new block is zero-filled and keeps min(OldSize, NewSize) bytes. Growing leaves zeros past
  // the old data, and a null Buffer yields all zeros. The old block is freed when Buffer is
  // assigned.
  auto fresh = std::make_unique<uint8_t[]>(NewSize);
  if (Buffer) std::memcpy(fresh.get(), Buffer.get(), std::min(OldSize, NewSize));
  Buffer = std::move(fresh);
}

void TqwMemory::Copy(const void* SrcPtr, size_t SrcOffset, void* DstPtr, size_t DstOffset,
                     size_t Size) {
  // A zero Size returns before any pointer arithmetic. memmove allows the source and destination
  // ranges to overlap, as when bytes shift within one buffer.
  if (Size == 0) return;
  std::memmove(static_cast<uint8_t*>(DstPtr) + DstOffset,
               static_cast<const uint8_t*>(SrcPtr) + SrcOffset, Size);
}

void TqwMemory::Fill(void* Ptr, size_t Offset, size_t Size, uint8_t Value) {
  // A zero Size returns before memset is reached, as in Copy.
  if (Size == 0) return;
  std::memset(static_cast<uint8_t*>(Ptr) + Offset, Value, Size);
}

}  // namespace brindex
