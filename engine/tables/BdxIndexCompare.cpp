// Comparison of index entries by key component, following each column's type and the
// null-byte conventions of the index's level.
#include "BdxIndexCompare.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "BdxCollation.h"
#include "BdxDataValue.h"
#include "qwMemory.h"

namespace brindex {

namespace {

// Three-way order built from operator< alone: -1, 0 or 1.
template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool IsAnsiString(int16_t type) {
  return type == ctString;
}

bool IsWideString(int16_t type) {
  return type == ctWideString;
}

// UTF-16 code units of a wide string image (unaligned bytes) into a buffer.
std::u16string_view ReadWide(const uint8_t* bytes, int32_t count, std::u16string& buffer) {
  // The returned view points into buffer and lasts only until that buffer is next resized or
  // reused.
  buffer.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i)
    buffer[size_t(i)] = char16_t(TqwMemory::ReadUInt16(bytes, size_t(2 * i)));
  return buffer;
}

// A component without a collation compares as the engine's own collation does (the
// collation of the empty name, with its options: accent-sensitive, 'ß' one letter).
const TBdxCollation& CollationOf(const TBdxKeyComponent& Component) {
  return Component.Collation ? *Component.Collation : TBdxCollation::Default();
}

// The mark: INT32_MIN + 2 x Levels, plus 1 for an upper bound. Levels stays far below
// 2^30 (at most 256 key columns).
constexpr int32_t kNoPartialBound = -1;

struct TPartialBound {
  int Levels = kNoPartialBound;
  bool Upper = false;
};

TPartialBound PartialBoundOf(const uint8_t* Entry, int32_t Size) {
  // Entries too short for a record number, or with a number of 0 or more, are no bound; their
  // Levels of -1 matches no component level.
  if (Size < 4) return {};
  const int32_t mark = TqwMemory::ReadInt32(Entry, 0);
  if (mark >= 0) return {};
  // This is the inverse of PartialBoundMark: a mark of INT32_MIN + 5 gives offset 5, so Levels 2
  // and an upper bound.
  const int64_t offset = int64_t(mark) - INT32_MIN;
  return {int(offset / 2), (offset & 1) != 0};
}

}  // namespace

int32_t PartialBoundMark(int Levels, bool Upper) {
  // Negative Levels count as 0, and the sum is computed in 64 bits before the cast.
  return int32_t(int64_t(INT32_MIN) + 2 * int64_t(std::max(Levels, 0)) + (Upper ? 1 : 0));
}

void TBdxIndexComparer::Setup(int Level, bool VarSize, std::vector<TBdxKeyComponent> Components) {
  FLevel = Level;
  FVarSize = VarSize;
  FComponents = std::move(Components);
}

int32_t TBdxIndexComparer::UsedSize(const TBdxKeyComponent& Component, const uint8_t* Key,
                                    int32_t Available) const {
  // Fixed-size keys and non-string columns always use the full component size.
  int32_t used = Component.Size;
  bool text = IsAnsiString(Component.ColumnType) || IsWideString(Component.ColumnType);
  if (FVarSize && text && Available > 0) {
    int32_t at = 0;
    if (Component.HasNullByte) {
      if (Key[0] == 0) return 1;
      at = 1;
    }
    // Variable-size strings use only null byte, prefix and characters. An ansi value with a null
    // byte, a 1-byte prefix and length 3 uses 1 + 1 + 3 = 5 bytes. A prefix cut off by Available
    // counts as length 0.
    if (IsAnsiString(Component.ColumnType)) {
      if (Component.PrefixBytes == 2) {
        used = at + 2 + (at + 2 <= Available ? TqwMemory::ReadUInt16(Key, size_t(at)) : 0);
      } else {
        used = at + 1 + (at + 1 <= Available ? Key[at] : 0);
      }
    } else {
      // Wide lengths count code units of two bytes each: null byte, prefix and 3 units give 1 + 2
      // + 6 = 9.
      used = at + 2 + 2 * (at + 2 <= Available ? TqwMemory::ReadUInt16(Key, size_t(at)) : 0);
    }
    if (Component.Size > 0) used = std::min(used, Component.Size);
  }
  // The result never exceeds Available, so the caller's next offset stays inside the entry.
  return std::clamp(used, 0, std::max(Available, 0));
}

int TBdxIndexComparer::CompareValues(const TBdxKeyComponent& Component, const uint8_t* X,
                                     int32_t XSize, const uint8_t* Y, int32_t YSize) const {
  auto fits = [&](int32_t bytes) { return XSize >= bytes && YSize >= bytes; };
  switch (Component.ColumnType) {
    case ctString: {
      int32_t prefix = Component.PrefixBytes == 2 ? 2 : 1;
      // When a side is too short for the type's image, the shorter side sorts first; the
      // fixed-width cases below follow the same rule.
      if (!fits(prefix)) return Order(XSize, YSize);
      auto text = [&](const uint8_t* bytes, int32_t size) {
        int32_t length = prefix == 2 ? TqwMemory::ReadUInt16(bytes, 0) : bytes[0];
        // The stored length is cut to the bytes actually present.
        length = std::min(length, size - prefix);
        return std::string_view(reinterpret_cast<const char*>(bytes + prefix), size_t(length));
      };
      std::string_view a = text(X, XSize), b = text(Y, YSize);
      return CollationOf(Component).CompareAnsi(a, b, Component.Options);
    }
    case ctWideString: {
      if (!fits(2)) return Order(XSize, YSize);
      auto length = [](const uint8_t* bytes, int32_t size) {
        return std::min<int32_t>(TqwMemory::ReadUInt16(bytes, 0), (size - 2) / 2);
      };
      // thread_local keeps one buffer pair per thread, which avoids an allocation per comparison
      // while the method stays const.
      thread_local std::u16string bufferA, bufferB;
      std::u16string_view a = ReadWide(X + 2, length(X, XSize), bufferA);
      std::u16string_view b = ReadWide(Y + 2, length(Y, YSize), bufferB);
      return CollationOf(Component).Compare(a, b, Component.Options);
    }
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum:
      if (!fits(1)) return Order(XSize, YSize);
      return Order(X[0], Y[0]);
    case ctSmallInt:
      if (!fits(2)) return Order(XSize, YSize);
      return Order(TqwMemory::ReadInt16(X, 0), TqwMemory::ReadInt16(Y, 0));
    case ctFloat:
      if (!fits(8)) return Order(XSize, YSize);
      return Order(TqwMemory::ReadDouble(X, 0), TqwMemory::ReadDouble(Y, 0));
    case ctTime:
      // Minutes in 2 bytes (precision 1 or 2), milliseconds in 4.
      if (XSize >= 4 && YSize >= 4)
        return Order(TqwMemory::ReadInt32(X, 0), TqwMemory::ReadInt32(Y, 0));
      // Reached only when a side has fewer than 4 bytes: both are then read as 16-bit values.
      if (!fits(2)) return Order(XSize, YSize);
      return Order(TqwMemory::ReadInt16(X, 0), TqwMemory::ReadInt16(Y, 0));
    case ctDate:
    case ctRecordId:
    case ctLink:
    case ctInteger:
      if (!fits(4)) return Order(XSize, YSize);
      return Order(TqwMemory::ReadInt32(X, 0), TqwMemory::ReadInt32(Y, 0));
    case ctTimeStamp: {
      if (!fits(8)) return Order(XSize, YSize);
      // Two 32-bit halves compared in turn, the first deciding.
      int c = Order(TqwMemory::ReadInt32(X, 0), TqwMemory::ReadInt32(Y, 0));
      return c != 0 ? c : Order(TqwMemory::ReadInt32(X, 4), TqwMemory::ReadInt32(Y, 4));
    }
    case ctBigInt:
      if (!fits(8)) return Order(XSize, YSize);
      return Order(TqwMemory::ReadInt64(X, 0), TqwMemory::ReadInt64(Y, 0));
    case ctGuid: {
      if (!fits(16)) return Order(XSize, YSize);
      TGUID a = TqwMemory::ReadGuid(X, 0), b = TqwMemory::ReadGuid(Y, 0);
      // Compared field by field as integers (D1, D2, D3, then the D4 bytes), not as the raw byte
      // image.
      if (a.D1 != b.D1) return Order(a.D1, b.D1);
      if (a.D2 != b.D2) return Order(a.D2, b.D2);
      if (a.D3 != b.D3) return Order(a.D3, b.D3);
      for (int i = 0; i < 8; ++i) {
        if (a.D4[i] != b.D4[i]) return Order(a.D4[i], b.D4[i]);
      }
      return 0;
    }
    default:
      // Types not listed compare equal, so the next component or the record number decides.
      return 0;
  }
}

int TBdxIndexComparer::CompareFields(const TBdxKeyComponent& Component, const uint8_t* X,
                                     int32_t XSize, const uint8_t* Y, int32_t YSize) const {
  // There are three layouts by level. From 6 the null byte leads; at 4 and 5 it trails and NULL
  // (0) still sorts first whatever the value bytes hold. Below 4, the value bytes are compared
  // first and the null byte only breaks ties.
  if (!Component.HasNullByte) return CompareValues(Component, X, XSize, Y, YSize);
  if (XSize < 1 || YSize < 1) return Order(XSize, YSize);
  if (FLevel >= 6) {
    // The null byte leads: NULL (0) sorts before every value, two NULLs are equal.
    if (X[0] == 0 || Y[0] == 0) return Order(X[0], Y[0]);
    return CompareValues(Component, X + 1, XSize - 1, Y + 1, YSize - 1);
  }
  uint8_t lastX = X[XSize - 1], lastY = Y[YSize - 1];
  if (FLevel >= 4) {
    if (lastX == 0 || lastY == 0) return Order(lastX, lastY);
    return CompareValues(Component, X, XSize - 1, Y, YSize - 1);
  }
  int c = CompareValues(Component, X, XSize - 1, Y, YSize - 1);
  return c != 0 ? c : Order(lastX, lastY);
}

int TBdxIndexComparer::CompareKeys(const uint8_t* X, int32_t XSize, const uint8_t* Y,
                                   int32_t YSize) const {
  const TPartialBound boundX = PartialBoundOf(X, XSize), boundY = PartialBoundOf(Y, YSize);
  // Keys start after the 4-byte record-number field.
  int32_t atX = 4, atY = 4;
  int level = 0;
  for (const TBdxKeyComponent& component : FComponents) {
    // Only bounds can stop here, since a plain entry has Levels -1. A lower bound on 1 column
    // against an entry equal on that column returns -1 on the second pass. Two bounds ending
    // together put the lower one first.
    if (level == boundX.Levels || level == boundY.Levels) {
      // A partial bound ends here: it lies on its side of every entry sharing its columns.
      if (boundX.Levels == boundY.Levels) return Order(boundX.Upper, boundY.Upper);
      return level == boundX.Levels ? (boundX.Upper ? 1 : -1) : (boundY.Upper ? -1 : 1);
    }
    ++level;
    int32_t availableX = XSize - atX, availableY = YSize - atY;
    // When one side has run out of bytes it sorts first; both empty count as equal.
    if (availableX <= 0 || availableY <= 0) return Order(availableX > 0, availableY > 0);
    int32_t usedX = UsedSize(component, X + atX, availableX);
    int32_t usedY = UsedSize(component, Y + atY, availableY);
    int c = CompareFields(component, X + atX, usedX, Y + atY, usedY);
    // Descending flips only this component's result; the bound results above are never flipped.
    if (c != 0) return component.Descending ? -c : c;
    atX += usedX;
    atY += usedY;
  }
  return 0;
}

int TBdxIndexComparer::Compare(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize) {
  int c = CompareKeys(X, XSize, Y, YSize);
  if (c != 0) return c;
  FEqualKeySeen = true;
  // Equal keys fall back to record numbers, which keeps a total order, and the flag notes that a
  // duplicate key was seen.
  if (XSize < 4 || YSize < 4) return Order(XSize, YSize);
  return Order(TqwMemory::ReadInt32(X, 0), TqwMemory::ReadInt32(Y, 0));
}

bool TBdxIndexComparer::IndexLess(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize,
                                  bool& Unique) {
  int c = CompareKeys(X, XSize, Y, YSize);
  if (c != 0) return c < 0;
  // Unique is only ever cleared, never set, so the caller must start it true.
  Unique = false;
  FEqualKeySeen = true;
  if (XSize < 4 || YSize < 4) return XSize < YSize;
  return TqwMemory::ReadInt32(X, 0) < TqwMemory::ReadInt32(Y, 0);
}

}  // namespace brindex
