// Bounded header field reading and appending.
#include "BdxHeaderBytes.h"

#include <algorithm>
#include <cstring>

#include "BdxError.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

// Asks the fetch callback only when the held bytes do not cover Count from the position, then
// checks again. A fetch that could not supply enough ends in EBdxEngine 134 rather than a read
// past the buffer: this covers the end of the file and a fixed image with no callback.
void TBdxHeaderReader::Need(size_t Count) {
  if (Count > FBytes.size() - FPosition && FFetch) FFetch(FBytes, FPosition + Count);
  if (FPosition > FBytes.size() || Count > FBytes.size() - FPosition) throw EBdxEngine(134);
}

void TBdxHeaderReader::SetPosition(size_t Value) {
  // A target beyond the held bytes is reached by parking the position at the end and demanding the
  // gap, so the fetch grows the buffer up to Value or the jump fails with 134.
  if (Value > FBytes.size()) {
    FPosition = FBytes.size();
    Need(Value - FBytes.size());
  }
  FPosition = Value;
}

uint8_t TBdxHeaderReader::U8() {
  Need(1);
  return FBytes[FPosition++];
}

int16_t TBdxHeaderReader::I16() {
  return static_cast<int16_t>(U16());
}

uint16_t TBdxHeaderReader::U16() {
  Need(2);
  uint16_t value = TqwMemory::ReadUInt16(FBytes.data(), FPosition);
  FPosition += 2;
  return value;
}

int32_t TBdxHeaderReader::I32() {
  return static_cast<int32_t>(U32());
}

uint32_t TBdxHeaderReader::U32() {
  Need(4);
  uint32_t value = TqwMemory::ReadUInt32(FBytes.data(), FPosition);
  FPosition += 4;
  return value;
}

std::u16string TBdxHeaderReader::String() {
  const size_t length = U16();
  // The length read just before sets the demand: a stored length of 3 needs 6 more bytes. Code
  // units are read one at a time because the image may be unaligned.
  Need(length * 2);
  std::u16string text(length, 0);
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char16_t>(TqwMemory::ReadUInt16(FBytes.data(), FPosition + 2 * i));
  }
  FPosition += length * 2;
  return text;
}

std::u16string TBdxHeaderReader::FixedString(size_t Width, int16_t BadLengthCode) {
  const size_t length = U16();
  // The whole Width field must be present before the length is judged. A truncated header
  // therefore raises 134, and only an intact field with too long a length raises BadLengthCode.
  // The position then moves past all Width units, not just the used ones.
  Need(Width * 2);
  if (length > Width) throw EBdxEngine(BadLengthCode);
  std::u16string text(length, 0);
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char16_t>(TqwMemory::ReadUInt16(FBytes.data(), FPosition + 2 * i));
  }
  FPosition += Width * 2;
  return text;
}

std::string TBdxHeaderReader::BPBytes() {
  const size_t length = U8();
  Need(length);
  std::string text(reinterpret_cast<const char*>(FBytes.data()) + FPosition, length);
  FPosition += length;
  return text;
}

std::string TBdxHeaderReader::WPBytes() {
  const size_t length = U16();
  Need(length);
  std::string text(reinterpret_cast<const char*>(FBytes.data()) + FPosition, length);
  FPosition += length;
  return text;
}

std::u16string TBdxHeaderReader::BPString(int CodePage) {
  return CodePageToUtf16(BPBytes(), CodePage);
}

std::u16string TBdxHeaderReader::WPString(int CodePage) {
  return CodePageToUtf16(WPBytes(), CodePage);
}

std::vector<uint8_t> TBdxHeaderReader::Bytes(size_t Count) {
  const uint8_t* start = Pointer(Count);
  return std::vector<uint8_t>(start, start + Count);
}

const uint8_t* TBdxHeaderReader::Pointer(size_t Count) {
  Need(Count);
  const uint8_t* start = FBytes.data() + FPosition;
  FPosition += Count;
  return start;
}

void TBdxHeaderWriter::U16(uint16_t Value) {
  FBytes.push_back(static_cast<uint8_t>(Value));
  FBytes.push_back(static_cast<uint8_t>(Value >> 8));
}

void TBdxHeaderWriter::U32(uint32_t Value) {
  U16(static_cast<uint16_t>(Value));
  U16(static_cast<uint16_t>(Value >> 16));
}

void TBdxHeaderWriter::String(const std::u16string& Value) {
  if (Value.size() > 0xFFFF) throw EBdxEngine(134);
  U16(static_cast<uint16_t>(Value.size()));
  for (char16_t c : Value) U16(c);
}

void TBdxHeaderWriter::FixedString(const std::u16string& Value, size_t Width) {
  // Longer text is cut to Width without error and the rest is zero-filled, so the field always
  // takes 2 + 2 * Width bytes, matching what the reader's FixedString skips.
  const size_t length = std::min(Value.size(), Width);
  U16(static_cast<uint16_t>(length));
  for (size_t i = 0; i < Width; ++i) U16(i < length ? Value[i] : 0);
}

void TBdxHeaderWriter::BPString(const std::u16string& Value, int CodePage, size_t Width) {
  std::string bytes = Utf16ToCodePage(Value, CodePage);
  // Overlong text is truncated here too; with the one length byte and the zero padding, the field
  // always takes Width + 1 bytes.
  if (bytes.size() > Width) bytes.resize(Width);
  U8(static_cast<uint8_t>(bytes.size()));
  Raw(bytes.data(), bytes.size());
  Zeros(Width - bytes.size());
}

void TBdxHeaderWriter::WPString(const std::u16string& Value, int CodePage) {
  std::string bytes = Utf16ToCodePage(Value, CodePage);
  if (bytes.size() > 0xFFFF) throw EBdxEngine(134);
  U16(static_cast<uint16_t>(bytes.size()));
  Raw(bytes.data(), bytes.size());
}

void TBdxHeaderWriter::Raw(const void* Data, size_t Count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(Data);
  FBytes.insert(FBytes.end(), bytes, bytes + Count);
}

}  // namespace brindex
