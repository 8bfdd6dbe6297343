// The value record that carries one value through the engine, the column type codes and
// the operator enumerations of the value types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brindex {

// Column type codes (the code of a column, a value and a type). 14, 15 and 22 have no
// value type.
enum TBdxColumnType : int16_t {
  ctNull = -1,
  ctChar = 0,
  ctString = 1,
  ctSmallInt = 2,
  ctFloat = 3,
  ctByte = 4,
  ctBoolean = 5,
  ctDate = 6,
  ctMemo = 7,
  ctEnum = 8,
  ctRecordId = 9,
  ctLink = 10,
  ctBlob = 11,
  ctRelation = 12,
  ctTime = 13,
  ctInteger = 16,
  ctTimeStamp = 17,
  ctWideString = 18,
  ctWideMemo = 19,
  ctBigInt = 20,
  ctGuid = 21,
};

enum TBdxDataBinaryOperator {
  dboPlus,
  dboMinus,
  dboMultiply,
  dboDivide,
  dboDiv,
  dboMod,
  dboAnd,
  dboOr
};

enum TBdxDataUnaryOperator { duoMinus, duoNot, duoInc, duoStringUpper, duoStringLower };

// Results of CompareTo.
constexpr int kCompareNotComparable = 0;
constexpr int kCompareLess = 1;
constexpr int kCompareEqual = 2;
constexpr int kCompareGreater = 3;

// A time stamp as stored: the packed date and the milliseconds since midnight.
struct TBdxTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
  friend bool operator==(const TBdxTimeStamp&, const TBdxTimeStamp&) = default;
};

// One value. It is empty, holds its bytes, or refers to a field inside a record buffer.
// The bytes are the field's image exactly as in a record at the type's level (null byte
// included); string, memo and binary values hold a buffer of their own that grows as
// needed. The value does not know its type object: the TBdxDataType that made it reads
// and writes it. A referring value does not own the record buffer, which must outlive it.
//
// The column type code is kept apart from the empty state, because the char type has
// code 0 and the null type code -1.
class TBdxDataValue {
 public:
  TBdxDataValue() = default;

  // Clears the value: empty, no bytes.
  void InitValue() {
    FState = State::Empty;
    FColumnType = 0;
    FRef = nullptr;
    FBuffer.clear();
    std::memset(FInline, 0, sizeof FInline);
  }
  bool IsEmpty() const { return FState == State::Empty; }
  bool IsReference() const { return FState == State::Referring; }
  // The column type code of the value (meaningful when not empty).
  int16_t ColumnType() const { return FColumnType; }

  // The image: the referred field, the own buffer, or the inline bytes.
  uint8_t* Bytes() {
    return FState == State::Referring ? FRef : FUsesBuffer ? FBuffer.data() : FInline;
  }
  const uint8_t* Bytes() const {
    return FState == State::Referring ? FRef : FUsesBuffer ? FBuffer.data() : FInline;
  }
  // Size of a held buffer (strings, memos, binaries).
  size_t BufferSize() const { return FBuffer.size(); }

  // Used by the type objects: make the value hold Size bytes (zeroed) of type Code, in
  // the inline area when they fit, else in the own buffer.
  void Hold(int16_t Code, size_t Size) {
    FState = State::Holding;
    FColumnType = Code;
    FRef = nullptr;
    FUsesBuffer = Size > sizeof FInline;
    if (FUsesBuffer) {
      FBuffer.assign(Size, 0);
    } else {
      FBuffer.clear();
      std::memset(FInline, 0, sizeof FInline);
    }
  }
  // Holds a buffer of Size bytes (zeroed), whatever the size.
  void HoldBuffer(int16_t Code, size_t Size) {
    FState = State::Holding;
    FColumnType = Code;
    FRef = nullptr;
    FUsesBuffer = true;
    FBuffer.assign(Size, 0);
  }
  // Grows or shrinks a held buffer, keeping its leading bytes.
  void ResizeBuffer(size_t Size) { FBuffer.resize(Size, 0); }
  void Refer(int16_t Code, uint8_t* Field) {
    FState = State::Referring;
    FColumnType = Code;
    FRef = Field;
    FUsesBuffer = false;
    FBuffer.clear();
  }

 private:
  enum class State : uint8_t { Empty, Holding, Referring };

  State FState = State::Empty;
  bool FUsesBuffer = false;
  int16_t FColumnType = 0;
  uint8_t* FRef = nullptr;
  uint8_t FInline[24] = {};
  std::vector<uint8_t> FBuffer;
};

}  // namespace brindex
