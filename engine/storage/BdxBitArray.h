// A growable bit set, one bit per record number, with the and/or/not combinations that
// merge search results and 16 process-wide slots to park a copy in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brindex {

// Bit i is bit (i mod 8), least significant first, of byte i div 8.
class TBdxBitArray {
 public:
  // Length bits, all clear. With AutoGrow, setting a bit at or beyond Length first grows
  // the array to max(2 * Length, Index + 1) bits.
  TBdxBitArray(int64_t Length, bool AutoGrow);
  // A view of someone else's bytes: Length + 1 bits in (Length + 8) div 8 bytes; it never
  // grows and never frees them. Data must outlive the view.
  static std::unique_ptr<TBdxBitArray> CreateWrapper(int64_t Length, uint8_t* Data);
  // A copy; the copy of a wrapper is a wrapper of the same bytes.
  static std::unique_ptr<TBdxBitArray> CreateCopy(const TBdxBitArray& Source);
  std::unique_ptr<TBdxBitArray> Clone() const { return CreateCopy(*this); }

  TBdxBitArray(const TBdxBitArray&) = delete;
  TBdxBitArray& operator=(const TBdxBitArray&) = delete;

  // False for a negative index or one beyond the bytes.
  bool GetBit(int64_t Index) const;
  bool TestBit(int64_t Index) const { return GetBit(Index); }
  // A bit at or beyond the bytes of an array that cannot grow is ignored (caller error).
  void SetBit(int64_t Index) { AssignBit(Index, true); }
  void ResetBit(int64_t Index) { AssignBit(Index, false); }
  void AssignBit(int64_t Index, bool Value);

  void Clear();       // all bytes 0
  void Fill();        // bits 0 .. Length - 1 set, the rest of the last byte clear
  void InvertBits();  // bits 0 .. Length - 1 inverted
  int64_t nBits() const;

  // Each works byte by byte over the shorter byte count and stores into the first array.
  static void AssignBitArray(TBdxBitArray& DestArray, const TBdxBitArray& SrcArray);
  static void AndBitArray(TBdxBitArray& B1, const TBdxBitArray& B2);
  static void OrBitArray(TBdxBitArray& B1, const TBdxBitArray& B2);
  static void AndNotBitArray(TBdxBitArray& B1, const TBdxBitArray& B2);
  static void OrNotBitArray(TBdxBitArray& B1, const TBdxBitArray& B2);

  // Saves a copy into / restores from process-wide slot n mod 16. Restoring an empty
  // slot clears the array; a wrapper takes at most its own bytes.
  void ToSysBits(int n) const;
  void FromSysBits(int n);

  uint8_t* Bits() { return FData; }
  const uint8_t* Bits() const { return FData; }
  size_t MaxBytes() const { return FByteCount; }
  int64_t Length() const { return FLength; }
  bool AutoGrow() const { return FAutoGrow; }
  bool IsWrapper() const { return FWrapper; }

 private:
  TBdxBitArray() = default;
  void Grow(int64_t NewLength);
  void MaskTail();

  int64_t FLength = 0;
  bool FAutoGrow = false;
  uint8_t* FData = nullptr;
  size_t FByteCount = 0;
  bool FWrapper = false;
  std::vector<uint8_t> FOwned;  // the bytes when not a wrapper
};

}  // namespace brindex
