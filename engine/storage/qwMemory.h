// Typed little-endian reads and writes at byte offsets of memory buffers.
// Every value the engine stores goes through these encodings; there is no alignment.
// The caller owns the buffer and guarantees that the bytes touched lie inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brindex {

// A GUID in its memory layout: 32-bit field, two 16-bit fields, eight bytes.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

class TqwMemory {
 public:
  TqwMemory() = delete;

  static int8_t ReadInt8(const void* Ptr, size_t Offset);
  static void WriteInt8(void* Ptr, size_t Offset, int8_t Value);
  static uint8_t ReadUInt8(const void* Ptr, size_t Offset);
  static void WriteUInt8(void* Ptr, size_t Offset, uint8_t Value);
  static int16_t ReadInt16(const void* Ptr, size_t Offset);
  static void WriteInt16(void* Ptr, size_t Offset, int16_t Value);
  static uint16_t ReadUInt16(const void* Ptr, size_t Offset);
  static void WriteUInt16(void* Ptr, size_t Offset, uint16_t Value);
  static int32_t ReadInt32(const void* Ptr, size_t Offset);
  static void WriteInt32(void* Ptr, size_t Offset, int32_t Value);
  static uint32_t ReadUInt32(const void* Ptr, size_t Offset);
  static void WriteUInt32(void* Ptr, size_t Offset, uint32_t Value);
  static int64_t ReadInt64(const void* Ptr, size_t Offset);
  static void WriteInt64(void* Ptr, size_t Offset, int64_t Value);
  static double ReadDouble(const void* Ptr, size_t Offset);
  static void WriteDouble(void* Ptr, size_t Offset, double Value);

  // 48-bit real: byte 0 biased exponent (bias 129, 0 means zero), bytes 1-4 and the low
  // 7 bits of byte 5 the mantissa without its leading 1 (least significant byte first),
  // bit 7 of byte 5 the sign. Writing a value beyond the format's range raises
  // EConvertError; values too small for it are written as 0.
  static double ReadReal48(const void* Ptr, size_t Offset);
  static void WriteReal48(void* Ptr, size_t Offset, double Value);

  static TGUID ReadGuid(const void* Ptr, size_t Offset);
  static void WriteGuid(void* Ptr, size_t Offset, const TGUID& Value);

  // Byte-prefixed single-byte string (1 + n bytes). A negative MaxLen means 255.
  static std::string ReadBPAnsiString(const void* Ptr, size_t Offset);
  static void WriteBPAnsiString(void* Ptr, size_t Offset, int MaxLen, const std::string& Value);
  // Word-prefixed single-byte string (2 + n bytes). A negative MaxLen means 65535.
  static std::string ReadWPAnsiString(const void* Ptr, size_t Offset);
  static void WriteWPAnsiString(void* Ptr, size_t Offset, int MaxLen, const std::string& Value);
  // Word-prefixed UTF-16 string (2 + 2n bytes). A negative or too large MaxLen means the
  // whole string (at most 65535 code units fit the prefix).
  static std::u16string ReadWPWideString(const void* Ptr, size_t Offset);
  static void WriteWPWideString(void* Ptr, size_t Offset, int MaxLen, const std::u16string& Value);
  // Zero-terminated strings: at most MaxLen characters, then the terminator. The reader
  // stops at the first zero.
  static std::string ReadZTAnsiString(const void* Ptr, size_t Offset);
  static void WriteZTAnsiString(void* Ptr, size_t Offset, int MaxLen, const std::string& Value);
  static std::u16string ReadZTWideString(const void* Ptr, size_t Offset);
  static void WriteZTWideString(void* Ptr, size_t Offset, int MaxLen, const std::u16string& Value);

  // Buffers: zero-filled when Init; ReallocMemory keeps the first min(old, new) bytes
  // and zero-fills the rest.
  static std::unique_ptr<uint8_t[]> AllocMemory(size_t Size, bool Init);
  static void ReallocMemory(std::unique_ptr<uint8_t[]>& Buffer, size_t OldSize, size_t NewSize);
  static void FreeMemory(std::unique_ptr<uint8_t[]>& Buffer) { Buffer.reset(); }
  static void Copy(const void* SrcPtr, size_t SrcOffset, void* DstPtr, size_t DstOffset,
                   size_t Size);
  static void Fill(void* Ptr, size_t Offset, size_t Size, uint8_t Value);
};

}  // namespace brindex
