// Byte encodings of TqwMemory: exact bytes, limits and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qwMemory.h"

namespace brindex {
namespace {

// Checks TqwMemory's static readers and writers against exact byte patterns and round trips. It
// covers little-endian integers and doubles at unaligned offsets, the six-byte Real48 format, GUID
// layout, and strings with a one- or two-byte length prefix or a zero terminator, including their
// length limits. It also covers the buffer helpers for allocation, fill, overlapping copy and
// resize. Most tests write into a buffer pre-filled with a marker value and compare bytes, so
// stray writes show up. Bytes turns a list of ints into the byte vector used in those comparisons.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

// The values sit back to back at odd offsets: int16 at bytes 1..2, int32 at 3..6, int64 at 7..14.
// Bytes 0 and 15 keeping 0xEE shows that no write strays outside its range. -2 as an int16 is
// 0xFFFE, stored as FE FF.
TEST(qwMemory, IntegersAreLittleEndianAtAnyOffset) {
  std::vector<uint8_t> buffer(20, 0xEE);
  TqwMemory::WriteInt16(buffer.data(), 1, -2);
  TqwMemory::WriteInt32(buffer.data(), 3, 0x12345678);
  TqwMemory::WriteInt64(buffer.data(), 7, -0x0102030405060708LL);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.begin() + 7),
            Bytes({0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(TqwMemory::ReadInt16(buffer.data(), 1), -2);
  EXPECT_EQ(TqwMemory::ReadUInt16(buffer.data(), 1), 0xFFFE);
  EXPECT_EQ(TqwMemory::ReadInt32(buffer.data(), 3), 0x12345678);
  EXPECT_EQ(TqwMemory::ReadInt64(buffer.data(), 7), -0x0102030405060708LL);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[15], 0xEE);
  // The double fills bytes 11..18, over the end of the int64. Bytes 17 and 18 are the top two
  // bytes of its little-endian form.
  TqwMemory::WriteDouble(buffer.data(), 11, 1.5);
  EXPECT_EQ(TqwMemory::ReadDouble(buffer.data(), 11), 1.5);
  EXPECT_EQ(buffer[17], 0xF8);  // 1.5 = 0x3FF8000000000000
  EXPECT_EQ(buffer[18], 0x3F);
}

TEST(qwMemory, Real48) {
  uint8_t zero[6] = {};
  EXPECT_EQ(TqwMemory::ReadReal48(zero, 0), 0.0);
  // 1.0: exponent 129, empty mantissa.
  uint8_t one[6] = {129, 0, 0, 0, 0, 0};
  EXPECT_EQ(TqwMemory::ReadReal48(one, 0), 1.0);
  // -0.75 = -1.1b * 2^-1: exponent 128, mantissa top bit set, sign bit set.
  uint8_t minusThreeQuarters[6] = {128, 0, 0, 0, 0, 0xC0};
  EXPECT_EQ(TqwMemory::ReadReal48(minusThreeQuarters, 0), -0.75);

  uint8_t buffer[8] = {};
  // Round trips at offset 1 must agree to a relative error of 1e-11.
  for (double value : {1.0, -0.75, 3.14159265358, 1e-30, 123456789.0, -2.5e37}) {
    TqwMemory::WriteReal48(buffer, 1, value);
    EXPECT_NEAR(TqwMemory::ReadReal48(buffer, 1), value, std::fabs(value) * 1e-11) << value;
  }
  TqwMemory::WriteReal48(buffer, 0, -0.75);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), Bytes({128, 0, 0, 0, 0, 0xC0}));
  // Values too small for the format are stored as zero; values too large throw.
  TqwMemory::WriteReal48(buffer, 0, 1e-60);  // below the range: zero
  EXPECT_EQ(TqwMemory::ReadReal48(buffer, 0), 0.0);
  EXPECT_THROW(TqwMemory::WriteReal48(buffer, 0, 1e60), std::exception);
}

TEST(qwMemory, GuidLayout) {
  TGUID guid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint8_t buffer[16];
  TqwMemory::WriteGuid(buffer, 0, guid);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16),
            Bytes({0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(TqwMemory::ReadGuid(buffer, 0), guid);
}

TEST(qwMemory, PrefixedStringsRespectTheirLimits) {
  std::vector<uint8_t> buffer(70000, 0);
  std::string long300(300, 'x');
  // With no limit (-1), the one-byte prefix caps the string at 255, so the 'y' at index 254 is the
  // last byte kept.
  long300[254] = 'y';
  TqwMemory::WriteBPAnsiString(buffer.data(), 0, -1, long300);
  EXPECT_EQ(buffer[0], 255);
  EXPECT_EQ(TqwMemory::ReadBPAnsiString(buffer.data(), 0), long300.substr(0, 255));
  TqwMemory::WriteBPAnsiString(buffer.data(), 0, 3, "abcdef");
  EXPECT_EQ(TqwMemory::ReadBPAnsiString(buffer.data(), 0), "abc");

  // The two-byte prefix caps the string at 65535; the 70000-byte buffer leaves room for it.
  TqwMemory::WriteWPAnsiString(buffer.data(), 0, -1, std::string(70000, 'z'));
  EXPECT_EQ(TqwMemory::ReadUInt16(buffer.data(), 0), 65535);
  TqwMemory::WriteWPAnsiString(buffer.data(), 0, 2, "hello");
  EXPECT_EQ(TqwMemory::ReadWPAnsiString(buffer.data(), 0), "he");

  TqwMemory::WriteWPWideString(buffer.data(), 0, -1, u"abc");
  // A two-byte count of UTF-16 units comes first, then each unit in little-endian order.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8),
            Bytes({3, 0, 0x61, 0, 0x62, 0, 0x63, 0}));
  TqwMemory::WriteWPWideString(buffer.data(), 0, 1000, u"ő");  // too large: whole string
  EXPECT_EQ(TqwMemory::ReadWPWideString(buffer.data(), 0), u"ő");
  TqwMemory::WriteWPWideString(buffer.data(), 0, 0, u"abc");
  EXPECT_EQ(TqwMemory::ReadWPWideString(buffer.data(), 0), u"");
}

TEST(qwMemory, ZeroTerminatedStrings) {
  std::vector<uint8_t> buffer(32, 0xFF);
  // A limit of 4 keeps "abcd" and puts the terminator at offset 2 + 4 = 6.
  TqwMemory::WriteZTAnsiString(buffer.data(), 2, 4, "abcdef");
  EXPECT_EQ(buffer[6], 0);
  EXPECT_EQ(TqwMemory::ReadZTAnsiString(buffer.data(), 2), "abcd");
  TqwMemory::WriteZTWideString(buffer.data(), 10, -1, u"Győr");
  // "Győr" is four UTF-16 units, bytes 10..17, so the two-byte terminator is at offset 18.
  EXPECT_EQ(TqwMemory::ReadUInt16(buffer.data(), 18), 0);
  EXPECT_EQ(TqwMemory::ReadZTWideString(buffer.data(), 10), u"Győr");
}

TEST(qwMemory, BuffersCopyAndFill) {
  auto buffer = TqwMemory::AllocMemory(8, true);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], 0);
  TqwMemory::Fill(buffer.get(), 2, 3, 7);
  // The source and target ranges overlap; the bytes at 2..4 are all 7, and the result has 7 at
  // 2..5.
  TqwMemory::Copy(buffer.get(), 2, buffer.get(), 3, 3);  // overlapping copy
  EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 8), Bytes({0, 0, 7, 7, 7, 7, 0, 0}));
  // Resizing keeps the old bytes and zero-fills the added ones at 8..11.
  TqwMemory::ReallocMemory(buffer, 8, 12);
  EXPECT_EQ(buffer[5], 7);
  EXPECT_EQ(buffer[11], 0);
}

}  // namespace
}  // namespace brindex
