// Bounded reading and appending of the little-endian fields of table headers. A read
// past the available bytes asks the source for more and, when there are none, raises
// EBdxEngine 134 (corrupt header): no length or count from a file is used unchecked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brindex {

class TBdxHeaderReader {
 public:
  // Fetch(n) is asked to make at least n bytes available in Bytes (or fewer at the end
  // of the file); it may be empty for a fixed image.
  using TFetch = std::function<void(std::vector<uint8_t>& Bytes, size_t Needed)>;

  explicit TBdxHeaderReader(std::vector<uint8_t> Bytes, TFetch Fetch = {})
      : FBytes(std::move(Bytes)), FFetch(std::move(Fetch)) {}

  size_t Position() const { return FPosition; }
  void SetPosition(size_t Value);
  void Skip(size_t Count) { Need(Count), FPosition += Count; }

  uint8_t U8();
  int16_t I16();
  uint16_t U16();
  int32_t I32();
  uint32_t U32();
  // 16-bit length in characters, then UTF-16 code units.
  std::u16string String();
  // 16-bit length, then a field of exactly Width code units; a length above Width
  // raises EBdxEngine BadLengthCode.
  std::u16string FixedString(size_t Width, int16_t BadLengthCode);
  // Byte-prefixed / word-prefixed 8-bit text in a code page.
  std::string BPBytes();
  std::string WPBytes();
  std::u16string BPString(int CodePage);
  std::u16string WPString(int CodePage);
  // Count raw bytes.
  std::vector<uint8_t> Bytes(size_t Count);
  const uint8_t* Pointer(size_t Count);  // valid until the next read

 private:
  void Need(size_t Count);

  std::vector<uint8_t> FBytes;
  TFetch FFetch;
  size_t FPosition = 0;
};

class TBdxHeaderWriter {
 public:
  std::vector<uint8_t>& Bytes() { return FBytes; }
  size_t Size() const { return FBytes.size(); }

  void U8(uint8_t Value) { FBytes.push_back(Value); }
  void I16(int16_t Value) { U16(static_cast<uint16_t>(Value)); }
  void U16(uint16_t Value);
  void I32(int32_t Value) { U32(static_cast<uint32_t>(Value)); }
  void U32(uint32_t Value);
  // Raise EBdxEngine 134 when the text does not fit its 16-bit length.
  void String(const std::u16string& Value);
  void FixedString(const std::u16string& Value, size_t Width);
  void BPString(const std::u16string& Value, int CodePage, size_t Width);  // Width: field size - 1
  void WPString(const std::u16string& Value, int CodePage);
  void Raw(const void* Data, size_t Count);
  void Zeros(size_t Count) { FBytes.insert(FBytes.end(), Count, 0); }

 private:
  std::vector<uint8_t> FBytes;
};

}  // namespace brindex
