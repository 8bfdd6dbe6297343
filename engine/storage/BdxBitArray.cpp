// Bit arrays: owned or wrapped bytes, growth on demand, byte-wise combinations and the
// process-wide save slots.
#include "BdxBitArray.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>

namespace brindex {

namespace {

size_t BytesFor(int64_t bits) {
  return bits <= 0 ? 0 : static_cast<size_t>((bits + 7) / 8);
}

struct SysSlot {
  bool used = false;
  int64_t length = 0;
  std::vector<uint8_t> bytes;
};

std::mutex sysLock;
std::array<SysSlot, 16> sysSlots;

size_t SlotIndex(int n) {
  return static_cast<size_t>(((n % 16) + 16) % 16);
}

}  // namespace

// A negative Length gives 0 bits and no bytes. FData points into FOwned, so any resize of FOwned
// must set FData again, as Grow does.
TBdxBitArray::TBdxBitArray(int64_t Length, bool AutoGrow)
    : FLength(std::max<int64_t>(Length, 0)), FAutoGrow(AutoGrow) {
  FOwned.assign(BytesFor(FLength), 0);
  FData = FOwned.data();
  FByteCount = FOwned.size();
}

std::unique_ptr<TBdxBitArray> TBdxBitArray::CreateWrapper(int64_t Length, uint8_t* Data) {
  std::unique_ptr<TBdxBitArray> result(new TBdxBitArray());
  // Length -1 gives 0 bits and no bytes; FOwned stays empty, so a wrapper never owns or frees
  // storage.
  result->FLength = std::max<int64_t>(Length + 1, 0);
  result->FByteCount = Length < 0 ? 0 : static_cast<size_t>((Length + 8) / 8);
  result->FData = Data;
  result->FWrapper = true;
  return result;
}

std::unique_ptr<TBdxBitArray> TBdxBitArray::CreateCopy(const TBdxBitArray& Source) {
  std::unique_ptr<TBdxBitArray> result(new TBdxBitArray());
  result->FLength = Source.FLength;
  result->FAutoGrow = Source.FAutoGrow;
  result->FWrapper = Source.FWrapper;
  result->FByteCount = Source.FByteCount;
  // A wrapper's copy points at the same outside bytes. An owned copy gets its own vector, and
  // FData must point at that vector rather than at Source's.
  if (Source.FWrapper) {
    result->FData = Source.FData;
  } else {
    result->FOwned = Source.FOwned;
    result->FData = result->FOwned.data();
  }
  return result;
}

bool TBdxBitArray::GetBit(int64_t Index) const {
  // The check is against the bytes, not FLength, so bits past Length in the last byte can still be
  // read.
  if (Index < 0 || static_cast<uint64_t>(Index) / 8 >= FByteCount) return false;
  return (FData[Index / 8] >> (Index % 8)) & 1;
}

// Resizing may move the vector, so FData and the byte count are set again. New bytes are zero.
// AssignBit calls this only for owned arrays.
void TBdxBitArray::Grow(int64_t NewLength) {
  FOwned.resize(BytesFor(NewLength), 0);
  FData = FOwned.data();
  FByteCount = FOwned.size();
  FLength = NewLength;
}

void TBdxBitArray::AssignBit(int64_t Index, bool Value) {
  if (Index < 0) return;
  // Growth doubles the length. Length 10 with Index 12 gives 20 bits (3 bytes); Index 50 gives 51
  // bits; Length 0 gives Index + 1.
  if (Index >= FLength && FAutoGrow && !FWrapper) Grow(std::max(2 * FLength, Index + 1));
  // Checked after any growth: an index still outside the bytes is dropped without a report.
  if (static_cast<uint64_t>(Index) / 8 >= FByteCount) return;
  uint8_t mask = static_cast<uint8_t>(1u << (Index % 8));
  if (Value) {
    FData[Index / 8] |= mask;
  } else {
    FData[Index / 8] &= static_cast<uint8_t>(~mask);
  }
}

void TBdxBitArray::Clear() {
  std::fill_n(FData, FByteCount, uint8_t{0});
}

// Clears the bits at and beyond Length in the bytes.
void TBdxBitArray::MaskTail() {
  // full is the number of whole bytes that Length covers, capped at the byte count. Length 10 in 2
  // bytes gives full 1 and rest 2, so byte 1 keeps bits 0-1 and nothing follows it.
  size_t full = static_cast<size_t>(std::min<int64_t>(FLength, int64_t(FByteCount) * 8) / 8);
  int rest = static_cast<int>(FLength % 8);
  if (full < FByteCount && rest != 0) {
    FData[full] &= static_cast<uint8_t>((1u << rest) - 1);
    ++full;
  }
  std::fill(FData + full, FData + FByteCount, uint8_t{0});
}

void TBdxBitArray::Fill() {
  std::fill_n(FData, FByteCount, uint8_t{0xFF});
  MaskTail();
}

void TBdxBitArray::InvertBits() {
  // Bits beyond Length keep their value.
  for (int64_t byte = 0; byte < static_cast<int64_t>(FByteCount); ++byte) {
    // With Length 10, byte 0 is XORed with 0xFF and byte 1 with 0x03, and the loop stops at byte
    // 2.
    int64_t first = byte * 8;
    if (first >= FLength) break;
    int64_t count = std::min<int64_t>(8, FLength - first);
    uint8_t mask = count == 8 ? 0xFF : static_cast<uint8_t>((1u << count) - 1);
    FData[byte] ^= mask;
  }
}

int64_t TBdxBitArray::nBits() const {
  int64_t count = 0;
  // Counts every set bit in the bytes, including any past Length.
  for (size_t i = 0; i < FByteCount; ++i) count += std::popcount(FData[i]);
  return count;
}

namespace {

template <class Op>
void Combine(TBdxBitArray& B1, const TBdxBitArray& B2, Op op) {
  // Only bytes below the shorter byte count change; B1's later bytes keep their value and neither
  // array grows. Whole bytes are combined, so bits past Length in the last byte take part too.
  size_t count = std::min(B1.MaxBytes(), B2.MaxBytes());
  uint8_t* dest = B1.Bits();
  const uint8_t* src = B2.Bits();
  for (size_t i = 0; i < count; ++i) dest[i] = static_cast<uint8_t>(op(dest[i], src[i]));
}

}  // namespace

void TBdxBitArray::AssignBitArray(TBdxBitArray& DestArray, const TBdxBitArray& SrcArray) {
  Combine(DestArray, SrcArray, [](uint8_t, uint8_t b) { return b; });
}
void TBdxBitArray::AndBitArray(TBdxBitArray& B1, const TBdxBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a & b; });
}
void TBdxBitArray::OrBitArray(TBdxBitArray& B1, const TBdxBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a | b; });
}
void TBdxBitArray::AndNotBitArray(TBdxBitArray& B1, const TBdxBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a & ~b; });
}
void TBdxBitArray::OrNotBitArray(TBdxBitArray& B1, const TBdxBitArray& B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a | ~b; });
}

// Saves every byte as it is, including bits past Length, together with the length.
void TBdxBitArray::ToSysBits(int n) const {
  std::lock_guard guard(sysLock);
  SysSlot& slot = sysSlots[SlotIndex(n)];
  slot.used = true;
  slot.length = FLength;
  slot.bytes.assign(FData, FData + FByteCount);
}

void TBdxBitArray::FromSysBits(int n) {
  std::lock_guard guard(sysLock);
  const SysSlot& slot = sysSlots[SlotIndex(n)];
  // A wrapper keeps its own byte count and Length. It is cleared and takes only the leading bytes
  // that fit, so an unused slot leaves it all zero.
  if (FWrapper) {
    Clear();
    std::copy_n(slot.bytes.begin(), std::min(slot.bytes.size(), FByteCount), FData);
    return;
  }
  if (!slot.used) {
    Clear();
    return;
  }
  // An owned array takes the slot's bytes and length whole, shrinking or growing to match;
  // FAutoGrow is unchanged.
  FOwned = slot.bytes;
  FData = FOwned.data();
  FByteCount = FOwned.size();
  FLength = slot.length;
}

}  // namespace brindex
