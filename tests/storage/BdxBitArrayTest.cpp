// Bit arrays: bounds, growth, combinations, wrappers and the process-wide slots.
#include <gtest/gtest.h>

#include <vector>

#include "BdxBitArray.h"

namespace brindex {
namespace {

std::vector<uint8_t> BytesOf(const TBdxBitArray& bits) {
  // All MaxBytes bytes are copied, including the unused high bits of the last byte.
  return {bits.Bits(), bits.Bits() + bits.MaxBytes()};
}

TEST(TBdxBitArray, FillInvertCountAndBounds) {
  // Ten bits take two bytes. Fill sets only the ten bits, which gives 0x03 in the second byte.
  TBdxBitArray bits(10, false);
  EXPECT_EQ(bits.MaxBytes(), 2u);
  bits.InvertBits();
  EXPECT_EQ(bits.nBits(), 10);
  bits.Clear();
  bits.Fill();
  EXPECT_EQ(BytesOf(bits), (std::vector<uint8_t>{0xFF, 0x03}));
  bits.ResetBit(0);
  bits.AssignBit(9, false);
  // Clearing bit 0 and bit 9 leaves 0xFE and 0x01. That is seven plus one set bits, which is the
  // nBits of 8 checked below.
  EXPECT_EQ(BytesOf(bits), (std::vector<uint8_t>{0xFE, 0x01}));
  // Indices past the bytes, or below zero, read as false.
  EXPECT_FALSE(bits.TestBit(16));
  EXPECT_FALSE(bits.TestBit(-1));
  bits.SetBit(100);  // beyond the bytes of an array that cannot grow: ignored
  EXPECT_EQ(bits.Length(), 10);
  EXPECT_EQ(bits.nBits(), 8);
}

TEST(TBdxBitArray, AutoGrowDoublesOrReachesTheIndex) {
  TBdxBitArray bits(10, true);
  // Index 12 is within double the length, so the length becomes 20. Index 100 is beyond 40, so the
  // length becomes 101, which needs 13 bytes.
  bits.SetBit(12);
  EXPECT_EQ(bits.Length(), 20);
  EXPECT_TRUE(bits.TestBit(12));
  bits.SetBit(100);
  EXPECT_EQ(bits.Length(), 101);
  EXPECT_EQ(bits.MaxBytes(), 13u);
  EXPECT_EQ(bits.nBits(), 2);
}

TEST(TBdxBitArray, CombinationsOverTheShorterArray) {
  struct Case {
    void (*op)(TBdxBitArray&, const TBdxBitArray&);
    std::vector<uint8_t> expected;
  };
  // With 0x3C against 0x0F: and gives 0x0C, or gives 0x3F, and-not gives 0x30 (0x3C & 0xF0), and
  // or-not gives 0xFC (0x3C | 0xF0).
  const Case cases[] = {
      {TBdxBitArray::AssignBitArray, {0x0F, 0xAA}}, {TBdxBitArray::AndBitArray, {0x0C, 0xAA}},
      {TBdxBitArray::OrBitArray, {0x3F, 0xAA}},     {TBdxBitArray::AndNotBitArray, {0x30, 0xAA}},
      {TBdxBitArray::OrNotBitArray, {0xFC, 0xAA}},
  };
  for (const Case& c : cases) {
    TBdxBitArray b1(16, false);
    b1.Bits()[0] = 0x3C;
    TBdxBitArray b2(8, false);
    b2.Bits()[0] = 0x0F;
    b1.Bits()[1] = 0xAA;  // beyond the shorter array: untouched
    c.op(b1, b2);
    EXPECT_EQ(BytesOf(b1), c.expected);
  }
}

TEST(TBdxBitArray, WrappersCopiesAndSystemSlots) {
  uint8_t outside[2] = {0x01, 0x00};
  auto wrapper = TBdxBitArray::CreateWrapper(9, outside);
  EXPECT_EQ(wrapper->Length(), 10);
  EXPECT_EQ(wrapper->MaxBytes(), 2u);
  EXPECT_TRUE(wrapper->TestBit(0));
  auto view = TBdxBitArray::CreateCopy(*wrapper);
  // Bit 9 is bit 1 of the second byte, which gives 0x02.
  view->SetBit(9);
  EXPECT_EQ(outside[1], 0x02) << "a wrapper copy shares the bytes";
  wrapper->SetBit(200);  // never grows

  TBdxBitArray owned(12, false);
  owned.SetBit(3);
  // The clone has its own bytes, so setting a bit in it leaves the source unchanged.
  auto clone = owned.Clone();
  clone->SetBit(4);
  EXPECT_FALSE(owned.TestBit(4));

  owned.ToSysBits(21);  // slot 5
  TBdxBitArray other(3, false);
  // The slot carries the length as well, so a 3-bit array comes back with 12 bits.
  other.FromSysBits(5);
  EXPECT_EQ(other.Length(), 12);
  EXPECT_TRUE(other.TestBit(3));
  // Loading into the wrapper overwrites the outside bytes with the slot's contents. Bit 3 is set,
  // and the earlier bits 0 and 9 are cleared.
  wrapper->FromSysBits(-11);  // slot 5 too
  EXPECT_EQ(outside[0], 0x08);
  EXPECT_EQ(outside[1], 0x00);
}

}  // namespace
}  // namespace brindex
