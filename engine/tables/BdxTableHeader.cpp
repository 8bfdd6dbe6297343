// The table header of levels 5 and 6, the index-name areas of every level, and the
// helpers both header layouts share.
//
// Header of levels 5 and 6 (little-endian; "string" = 16-bit length in characters, then
// that many UTF-16 code units; "fixed string" = 16-bit length, then exactly 40 code units):
//   0     4     magic 64 AA 57 FF
//   4     2     level (5 or 6)
//   6     1     encryption code: 1 none, 2 protection, 3 classic, 4 fast, 5 Blowfish,
//               6 Rijndael; other values read as none
//   7     4     record count (signed)
//   11    4     reserved, 0
//   15    4     next record id (signed)
//   19    4     reserved, 0
//   23    4502  index names: 16-bit count, then 50 slots of 90 bytes (16-bit length and up
//               to 44 UTF-16 code units)
//   4525  4     definition block size B
//   4529  B     definition block, enciphered as one unit by the table cipher:
//                 check string (string of 40 lowercase letters, 'b', 'd', 'x' at 7, 24, 37)
//                 password (fixed string; level 6 the wide stored-password transform,
//                   level 5 the 8-bit transform, one byte per code unit)
//                 collation name (string); capacity (int32); 0 (int32)
//                 record size (int16); 0 (int16)
//                 record-id index specification (string), then, when not empty, the
//                   unique-id information flag (byte)
//                 level 6: type count (int16), per type name (string), type code (int16),
//                   super type code (int16)
//                 column count (int16), per column: type (byte), name (string), options
//                   (uint32), size (uint16), expression source (string), then by type:
//                   1 and 18 collation (string, empty for the table's) and maximum length
//                   (uint16); 3 scale (byte); 7 and 19 collation (string); 8 the value
//                   names joined with line feeds (string); 10 and 12 target table
//                   (string); 13 precision (byte)
//                 candidate-key count (int16), per key flags (byte, bit 0 primary), name,
//                   column names joined with "," (strings)
//                 check count (int16), per check name, condition source, "" (strings)
//                 foreign-key count (int16), per key name, column names, parent table,
//                   parent column names (strings), update action, delete action (bytes)
//                 zeros up to B
//   4529+B      first record
// B = floor((4529 + S + 16384) / 8192) * 8192 - 4529 for content size S, so records start
// on a multiple of 8192 and the block keeps 8193 to 16384 spare bytes.
#include "BdxTableHeader.h"

#include <random>

#include "BdxDataTypes.h"
#include "BdxError.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// Offsets of the level 5 and 6 header fields; the index-name area starts at 23 and takes 2 + 50 ×
// 90 = 4502 bytes, so it ends exactly at the block-size field at 4525.
constexpr size_t kOffRecordCount = 7;
constexpr size_t kOffNextRecordId = 15;
constexpr size_t kOffIndexNames = 23;
constexpr size_t kOffBlockSize = 4525;
constexpr size_t kOffBlock = 4529;
// A level 5 or 6 index-name slot is a 16-bit length plus 44 UTF-16 code units (2 + 88 = 90 bytes);
// an older slot is 45 bytes holding a length-prefixed 8-bit name of at most 44 bytes.
constexpr size_t kNewSlotSize = 90;
constexpr size_t kOldSlotSize = 45;
constexpr size_t kIndexNameMax = 44;
constexpr size_t kCheckLength = 40;
constexpr size_t kPasswordWidth = 40;
constexpr int kHeaderCodePage = 1252;
// A definition block beyond this is taken as corrupt (the largest real ones are a few
// hundred kilobytes).
constexpr int32_t kMaxBlockSize = 64 * 1024 * 1024;

// Only these four types keep a collation of their own, so ReadColumn hands the read collation to
// the column as its explicit one only for them.
bool IsTextType(int16_t Type) {
  return Type == ctString || Type == ctMemo || Type == ctWideString || Type == ctWideMemo;
}

// The collation a text column stores: its own when chosen, else the type's when that
// differs from the table's, else empty.
std::u16string StoredCollation(const TBdxColumnDef& Column, const std::u16string& TableCollation) {
  if (auto* text = dynamic_cast<const TBdxTextColumnDef*>(&Column)) {
    if (!text->ExplicitCollationName().empty()) return text->ExplicitCollationName();
  }
  std::u16string own = Column.CollationName();
  return SameName(own, TableCollation) ? std::u16string() : own;
}

// Columns without a calculation store an empty source, and ReadColumn attaches an expression only
// when the source is not empty.
std::u16string StoredSource(const TBdxColumnDef& Column, int Level) {
  const TBdxCalculation* calculation = Column.Calculation();
  if (!calculation) return {};
  return StoredExpressionText(calculation->Syntax(), calculation->Source(), Level);
}

// Empty text gives no lines rather than one empty line. For "a\n\nb" the result is "a", "", "b",
// and when no line feed is left, substr with npos takes the rest of the text.
std::vector<std::u16string> SplitLines(const std::u16string& Text) {
  std::vector<std::u16string> lines;
  if (Text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t end = Text.find(u'\n', start);
    lines.push_back(Text.substr(start, end == std::u16string::npos ? end : end - start));
    if (end == std::u16string::npos) return lines;
    start = end + 1;
  }
}

// At level 5 the password is converted to code page 1252, transformed as bytes, and each byte
// widened to one code unit from 0 to 255, so both levels can store it as a fixed string.
std::u16string StoredPassword(const TqwCryptor& Cryptor, int Level) {
  std::u16string password = Cryptor.Password();
  if (Level >= 6) return TransformStoredPassword(password);
  std::string bytes = TransformStoredPassword(Utf16ToCodePage(password, kHeaderCodePage));
  std::u16string widened;
  for (char c : bytes) widened += static_cast<char16_t>(static_cast<uint8_t>(c));
  return widened;
}

// A password that cannot be produced counts as a mismatch, not an error. At level 5 any stored
// code unit above 0xFF cannot come from StoredPassword, so it rejects at once. Otherwise the
// stored text is narrowed back to bytes and compared in code page 1252.
bool PasswordMatches(const std::u16string& Stored, const TqwCryptor& Cryptor, int Level) {
  std::u16string expected;
  try {
    expected = Cryptor.Password();
  } catch (const Exception&) {
    return false;
  }
  if (Level >= 6) return TransformStoredPassword(Stored) == expected;
  std::string bytes;
  for (char16_t c : Stored) {
    if (c > 0xFF) return false;
    bytes += static_cast<char>(c);
  }
  return TransformStoredPassword(bytes) == Utf16ToCodePage(expected, kHeaderCodePage);
}

// The first record-id column only; the header stores one index specification for it.
TBdxRecordIdColumnDef* RecordIdColumn(const TBdxColumnDefs& Columns) {
  return dynamic_cast<TBdxRecordIdColumnDef*>(Columns.FindFirst(ctRecordId));
}

// The fields common to every column come first, then the type-specific ones. ReadColumn reads back
// exactly these per-type fields in the same order, so the two switches must be kept in step.
void WriteColumn(TBdxHeaderWriter& W, const TBdxColumnDef& Column, int Level,
                 const std::u16string& TableCollation) {
  const int16_t type = Column.ColumnType();
  W.U8(static_cast<uint8_t>(type));
  W.String(Column.Name());
  W.U32(Column.Options());
  W.U16(static_cast<uint16_t>(Column.Size()));
  W.String(StoredSource(Column, Level));
  switch (type) {
    case ctString:
    case ctWideString:
      W.String(StoredCollation(Column, TableCollation));
      // The maximum length is written, but ReadColumn discards it and derives the length from the
      // size and nullability in StoredColumnType.
      W.U16(static_cast<uint16_t>(static_cast<const TBdxTextColumnDef&>(Column).MaxLength()));
      break;
    case ctFloat:
      W.U8(static_cast<uint8_t>(Column.DataType()->Key().Scale));
      break;
    case ctMemo:
    case ctWideMemo:
      W.String(StoredCollation(Column, TableCollation));
      break;
    case ctEnum:
      W.String(static_cast<const TBdxEnumColumnDef&>(Column).CalcEnumValueList(u'\n'));
      break;
    case ctLink:
    case ctRelation:
      W.String(static_cast<const TBdxAdlColumnDef&>(Column).LinkedTable);
      break;
    case ctTime:
      W.U8(static_cast<uint8_t>(Column.DataType()->Key().Precision));
      break;
    default:
      break;
  }
}

// Reads one column written by WriteColumn. Scale 2 and precision 4 are the values used when the
// type stores none. The collation passed to the type falls back to the table's when the stored one
// is empty.
std::unique_ptr<TBdxColumnDef> ReadColumn(TBdxHeaderReader& R, int Level,
                                          const std::u16string& TableCollation,
                                          const std::u16string& TableName,
                                          TBdxExpressionFactory& Factory) {
  const int16_t type = R.U8();
  std::u16string name = R.String();
  const uint32_t options = R.U32();
  const int size = R.U16();
  std::u16string source = R.String();
  std::u16string collation, linkedTable;
  std::vector<std::u16string> values;
  int scale = 2, precision = 4;
  switch (type) {
    case ctString:
    case ctWideString:
      collation = R.String();
      // The read is still needed to advance past the field.
      R.U16();  // the maximum length follows from size and nullability
      break;
    case ctFloat:
      scale = R.U8();
      break;
    case ctMemo:
    case ctWideMemo:
      collation = R.String();
      break;
    case ctEnum:
      values = SplitLines(R.String());
      break;
    case ctLink:
    case ctRelation:
      linkedTable = R.String();
      // A link target of "@" stands for the table itself and is replaced by the name the header is
      // being read under.
      if (linkedTable == u"@") linkedTable = TableName;
      break;
    case ctTime:
      precision = R.U8();
      break;
    default:
      break;
  }
  const TBdxDataType* dataType =
      header::StoredColumnType(type, options, size, collation.empty() ? TableCollation : collation,
                               scale, precision, values, Level);
  std::unique_ptr<TBdxColumnDef> column =
      header::StoredColumn(name, dataType, options, size, IsTextType(type) ? collation : u"");
  // Only link and relation columns are TBdxAdlColumnDef, so the target is set just for them.
  if (auto* adl = dynamic_cast<TBdxAdlColumnDef*>(column.get())) adl->LinkedTable = linkedTable;
  if (!source.empty()) header::AttachExpression(*column, source, Level, Factory);
  return column;
}

}  // namespace

// For content of 1000 bytes: (4529 + 1000 + 16384) / 8192 = 2, times 8192 is 16384, minus 4529
// gives a block of 11855 bytes. The records then start at 16384 and 10855 bytes are spare.
int64_t DefinitionBlockSizeFor(int64_t ContentSize) {
  const int64_t start = static_cast<int64_t>(kOffBlock);
  return (start + ContentSize + 16384) / 8192 * 8192 - start;
}

// Levels 4 and up have 50 slots, older ones 15.
int IndexNameSlots(int Level) {
  return Level >= 4 ? 50 : 15;
}

// For example, level 5 gives 2 + 50 × 90 = 4502 bytes, level 4 gives 2 + 50 × 45 = 2252, and level
// 3 gives 2 + 15 × 45 = 677.
int32_t IndexNamesAreaSize(int Level) {
  return static_cast<int32_t>(2 +
                              IndexNameSlots(Level) * (Level >= 5 ? kNewSlotSize : kOldSlotSize));
}

// The count is the number of real names, but every slot is written, with unused ones empty, so the
// area always has the size IndexNamesAreaSize gives. More names than slots raises 67, and an
// over-long name raises 176 naming it.
std::vector<uint8_t> EncodeIndexNames(const std::vector<std::u16string>& Names, int Level) {
  const size_t slots = static_cast<size_t>(IndexNameSlots(Level));
  if (Names.size() > slots) throw EBdxEngine(67);
  TBdxHeaderWriter W;
  W.U16(static_cast<uint16_t>(Names.size()));
  for (size_t i = 0; i < slots; ++i) {
    const std::u16string name = i < Names.size() ? Names[i] : std::u16string();
    if (Level >= 5) {
      if (name.size() > kIndexNameMax) throw EBdxEngine(176, name);
      W.FixedString(name, kIndexNameMax);
    } else {
      // Old levels limit the name in bytes of the system code page, not in code units, so a name
      // of under 44 characters can still be too long.
      if (Utf16ToCodePage(name, kSystemCodePage).size() > kIndexNameMax) {
        throw EBdxEngine(176, name);
      }
      W.BPString(name, kSystemCodePage, kIndexNameMax);
    }
  }
  return std::move(W.Bytes());
}

// All slots are consumed whatever the count, so the reader ends just past the area. Only the first
// count names are returned. A count above the slot number, or an old slot longer than 44 bytes,
// raises 134.
std::vector<std::u16string> DecodeIndexNames(TBdxHeaderReader& R, int Level) {
  const size_t slots = static_cast<size_t>(IndexNameSlots(Level));
  const size_t count = R.U16();
  if (count > slots) throw EBdxEngine(134);
  std::vector<std::u16string> names;
  for (size_t i = 0; i < slots; ++i) {
    std::u16string name;
    if (Level >= 5) {
      name = R.FixedString(kIndexNameMax, 134);
    } else {
      const size_t start = R.Position();
      std::string bytes = R.BPBytes();
      if (bytes.size() > kIndexNameMax) throw EBdxEngine(134);
      // Old slots have a fixed width of 45 bytes, so the reader jumps to the next slot whatever
      // length the name had.
      R.SetPosition(start + kOldSlotSize);
      name = CodePageToUtf16(bytes, kSystemCodePage);
    }
    if (i < count) names.push_back(std::move(name));
  }
  return names;
}

namespace header {

std::string RandomCheckString() {
  // One engine per thread, seeded once from random_device, so concurrent header writes do not
  // share generator state.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string text(kCheckLength, 'a');
  for (char& c : text) c = static_cast<char>(letter(random));
  return text;
}

// A cryptor without an encryption object leaves the bytes as they are, and an empty range is never
// passed on.
void Encipher(const TqwCryptor& Cryptor, uint8_t* Data, size_t Size) {
  if (Cryptor.Encryption() && Size > 0)
    Cryptor.Encryption()->EncryptBlock(Data, static_cast<int>(Size));
}

void Decipher(const TqwCryptor& Cryptor, uint8_t* Data, size_t Size) {
  if (Cryptor.Encryption() && Size > 0)
    Cryptor.Encryption()->DecryptBlock(Data, static_cast<int>(Size));
}

// The stored size is turned back into a length. For a nullable ctString of size 20 the prefix is 2
// bytes, so the length is 18. A non-nullable one of size 300 gives 299, which drops to 298 because
// lengths from 256 up take a two-byte prefix. A nullable wide string of size 42 gives (42 − 2 − 1)
// / 2 = 19.
const TBdxDataType* StoredColumnType(int16_t ColumnType, uint32_t Options, int Size,
                                     const std::u16string& Collation, int Scale, int Precision,
                                     const std::vector<std::u16string>& EnumValues, int Level) {
  const bool nullable = (Options & cdoNullable) != 0;
  try {
    switch (ColumnType) {
      case ctString: {
        const int prefix = 1 + (nullable ? 1 : 0);
        int maxLength = Size - prefix;
        if (maxLength >= 256) --maxLength;  // the length prefix takes two bytes
        if (maxLength < 1) throw EBdxEngine(134);
        return GetStringType(ctString, maxLength, Collation, nullable, Level);
      }
      case ctWideString: {
        const int maxLength = (Size - 2 - (nullable ? 1 : 0)) / 2;
        if (maxLength < 1) throw EBdxEngine(134);
        return GetStringType(ctWideString, maxLength, Collation, nullable, Level);
      }
      case ctMemo:
      case ctWideMemo:
        return GetStringType(ColumnType, 0, Collation, nullable, Level);
      case ctFloat:
        return GetFloatType(Scale, nullable, Level);
      case ctEnum:
        return GetEnumType(EnumValues, 0, nullable, Level);
      case ctTime:
        return GetDateTimeType(ctTime, Precision, nullable, Level, (Options & cdoNullByte) != 0);
      case ctDate:
      case ctTimeStamp:
        return GetDateTimeType(ColumnType, 4, nullable, Level, true);
      case ctBlob:
        return GetBinaryType(0, nullable, Level);
      case ctChar:
      case ctSmallInt:
      case ctByte:
      case ctBoolean:
      case ctRecordId:
      case ctLink:
      case ctRelation:
      case ctInteger:
      case ctBigInt:
      case ctGuid:
        // A record-id column is never given a nullable type, even when its options say nullable.
        return GetDataType(ColumnType, nullable && ColumnType != ctRecordId, Level);
      default:
        throw EBdxEngine(134);
    }
  } catch (const EBdxEngine& error) {
    if (error.Code() == 138) throw;
    throw EBdxEngine(134);
  }
}

std::unique_ptr<TBdxColumnDef> StoredColumn(const std::u16string& Name, const TBdxDataType* Type,
                                            uint32_t Options, int Size,
                                            const std::u16string& ExplicitCollation) {
  std::unique_ptr<TBdxColumnDef> column =
      TBdxColumnDef::CreateStringColumnDef(Name, Type, ExplicitCollation, Options);
  // The options are set before the data type so that SetDataType computes the size under the
  // stored options. That size must then equal the stored one, and for non-store types so must the
  // type's data size, or the header is corrupt.
  column->SetOptions(Options);
  column->SetDataType(Type);  // the size by the stored options
  if (column->Size() != Size) throw EBdxEngine(134);
  if (!IsStoreColumnType(Type->ColumnType()) && Type->DataSize() != Size) throw EBdxEngine(134);
  return column;
}

void AttachExpression(TBdxColumnDef& Column, const std::u16string& Text, int Level,
                      TBdxExpressionFactory& Factory) {
  // Columns flagged to keep their source are always built by the default factory, whatever factory
  // the caller passed.
  TBdxExpressionFactory& factory =
      (Column.Options() & cdoKeepSource) ? DefaultExpressionFactory() : Factory;
  TBdxStoredExpression stored = ParseStoredExpression(Text, Level);
  Column.SetCalculation(factory.CreateCalculation(stored.Syntax, stored.Source, Level));
}

// Levels 4 and up refuse the classic methods, and levels 3 and down refuse Classic5, Fast,
// Blowfish and Rijndael, each with error 117 naming the table.
void CheckMethodForLevel(TqwEncryptionMethod Method, int Level, const std::u16string& TableName) {
  if (Level >= 4 && (Method == emClassic1 || Method == emClassic5)) {
    throw EBdxEngine(117, {FormatArg(TableName), FormatArg("Classic encryption")});
  }
  if (Level <= 3 &&
      (Method == emClassic5 || Method == emFast || Method == emBlowfish || Method == emRijndael)) {
    throw EBdxEngine(117, {FormatArg(TableName), FormatArg("Strong encryption")});
  }
}

}  // namespace header

void ReadTableHeader(TBdxHeaderReader& R, TqwCryptor& Cryptor, const std::u16string& TableName,
                     TBdxExpressionFactory& Factory, TBdxHeaderInfo& Info, TBdxTableDefs& Defs) {
  uint32_t magic = 0;
  try {
    // A file too short even for the magic is reported as not a table (124) rather than as a read
    // error.
    magic = R.U32();
  } catch (const EBdxEngine&) {
    throw EBdxEngine(124);
  }
  if (magic != kTableMagic) throw EBdxEngine(124);
  const int level = R.I16();
  if (level < 1 || level > kMaxTableLevel) throw EBdxEngine(134);
  // Info and Defs are reset before any parsing, so fields from an earlier read never survive into
  // this one.
  Info = TBdxHeaderInfo();
  Info.Level = level;
  Defs = TBdxTableDefs();
  if (level <= 4) {
    header::ReadOldHeader(R, Cryptor, TableName, Factory, Info, Defs);
    return;
  }

  Info.EncryptionCode = R.U8();
  // The method comes from the header, so the cryptor must be set up before the block is
  // deciphered. When it cannot be initialised, this is reported as a credentials error (38).
  Cryptor.SetEncryptionMethod(EncryptionMethodFromHeader(Info.EncryptionCode));
  if (!Cryptor.Initialize()) throw EBdxEngine(38, TableName);
  Info.RecordCount = R.I32();
  R.Skip(4);
  Info.NextRecordId = R.I32();
  R.Skip(4);
  Info.IndexNames = DecodeIndexNames(R, level);
  Info.RecordCountOffset = kOffRecordCount;
  Info.NextRecordIdOffset = kOffNextRecordId;
  Info.IndexNamesOffset = kOffIndexNames;
  Info.IndexNamesSize = IndexNamesAreaSize(level);

  // The index names already end at 4525; repositioning keeps the block read at its fixed offset
  // regardless of how the name area was consumed.
  R.SetPosition(kOffBlockSize);
  const int32_t blockSize = R.I32();
  // A negative size, or one over 64 MiB, is taken as corruption before any memory is allocated for
  // it.
  if (blockSize < 0 || blockSize > kMaxBlockSize) throw EBdxEngine(134);
  std::vector<uint8_t> block = R.Bytes(static_cast<size_t>(blockSize));
  header::Decipher(Cryptor, block.data(), block.size());
  Info.DefinitionBlockSize = blockSize;
  Info.HeaderSize = static_cast<int64_t>(kOffBlock) + blockSize;

  TBdxHeaderReader B(std::move(block));
  // A wrong key deciphers into garbage: the length is checked before it is used.
  const std::u16string check = B.FixedString(kCheckLength, 38);
  // Deciphering with a wrong key leaves garbage here, so the three fixed letters written by
  // WriteTableHeader are what turns a wrong key into error 38 instead of a corrupt-header error.
  if (check.size() != kCheckLength || check[7] != u'b' || check[24] != u'd' || check[37] != u'x') {
    throw EBdxEngine(38, TableName);
  }
  const std::u16string password = B.FixedString(kPasswordWidth, 38);
  if (!PasswordMatches(password, Cryptor, level)) throw EBdxEngine(38, TableName);

  Defs.CollationName = B.String();
  Defs.Capacity = B.I32();
  B.Skip(4);
  Info.RecordSize = B.U16();
  B.Skip(2);
  const std::u16string recordIdSpec = B.String();
  // The unique-id flag byte exists only when a specification was stored, matching the conditional
  // write.
  const bool uniqueIdInfo = recordIdSpec.empty() ? false : B.U8() != 0;
  if (level >= 6) {
    const int typeCount = B.U16();
    for (int i = 0; i < typeCount; ++i) {
      std::u16string name = B.String();
      const int16_t typeCode = B.I16();
      const int16_t superTypeCode = B.I16();
      Defs.Types.Add(std::make_unique<TBdxTypeDef>(std::move(name), typeCode, superTypeCode));
    }
  }
  const int columnCount = B.U16();
  // The counts and sizes are checked before any column is read, so a garbage block is rejected
  // early. A capacity that is not positive is also treated as corruption.
  if (columnCount == 0 || columnCount > kMaxColumns || Info.RecordSize == 0 ||
      Info.RecordSize > kMaxRecordSize || Defs.Capacity <= 0) {
    throw EBdxEngine(134);
  }
  for (int i = 0; i < columnCount; ++i) {
    TBdxColumnDef& column =
        Defs.ColumnDefs.Add(ReadColumn(B, level, Defs.CollationName, TableName, Factory));
    // Only the first record-id column sets the position; -1 remains when there is none.
    if (column.ColumnType() == ctRecordId && Info.RecordIdPosition < 0) {
      Info.RecordIdPosition = column.Position();
    }
  }
  // The columns as added must reproduce the stored count and record size exactly, or the header is
  // rejected with 134.
  if (Defs.ColumnDefs.Count() != columnCount ||
      Defs.ColumnDefs.GetRecordSize() != Info.RecordSize) {
    throw EBdxEngine(134);
  }
  if (TBdxRecordIdColumnDef* recordId = RecordIdColumn(Defs.ColumnDefs)) {
    recordId->IndexSpec = recordIdSpec;
    recordId->SetUniqueIdInfo(uniqueIdInfo);
  } else if (!recordIdSpec.empty()) {
    throw EBdxEngine(134);
  }

  const int keyCount = B.U16();
  for (int i = 0; i < keyCount; ++i) {
    const uint8_t flags = B.U8();
    auto key = std::make_unique<TBdxCandidateKeyDef>(B.String(), (flags & 1) != 0);
    key->SetColumnNamesStr(B.String());
    Defs.KeyDefs.Add(std::move(key));
  }
  const int checkCount = B.U16();
  for (int i = 0; i < checkCount; ++i) {
    std::u16string name = B.String();
    // The third string of each check is always written empty and is read only to move past it.
    TBdxStoredExpression stored = ParseStoredExpression(B.String(), level);
    B.String();
    Defs.CheckDefs.Add(std::make_unique<TBdxCheckDef>(
        std::move(name), Factory.CreateCondition(stored.Syntax, stored.Source, level)));
  }
  const int foreignKeyCount = B.U16();
  for (int i = 0; i < foreignKeyCount; ++i) {
    auto key = std::make_unique<TBdxForeignKeyDef>(B.String());
    key->ColumnNames = B.String();
    key->ParentTable = B.String();
    key->ParentColumnNames = B.String();
    key->UpdateAction = B.U8();
    key->DeleteAction = B.U8();
    Defs.ForeignKeyDefs.Add(std::move(key));
  }
}

// The record size and record-id position are recomputed from the columns, not taken from Info, so
// the written header always matches the definitions. Levels 1 to 4 go to the old writer.
std::vector<uint8_t> WriteTableHeader(TBdxHeaderInfo& Info, const TqwCryptor& Cryptor,
                                      const TBdxTableDefs& Defs) {
  const int level = Info.Level;
  if (level < 1 || level > kMaxTableLevel) throw EBdxEngine(134);
  const TBdxColumnDefs& columns = Defs.ColumnDefs;
  Info.RecordSize = columns.GetRecordSize();
  Info.RecordIdPosition = -1;
  if (const TBdxColumnDef* recordId = columns.FindFirst(ctRecordId)) {
    Info.RecordIdPosition = recordId->Position();
  }
  if (level <= 4) return header::WriteOldHeader(Info, Cryptor, Defs);

  Info.EncryptionCode = HeaderFromEncryptionMethod(Cryptor.EncryptionMethod());
  TBdxHeaderWriter W;
  W.U32(kTableMagic);
  W.I16(static_cast<int16_t>(level));
  W.U8(Info.EncryptionCode);
  W.I32(Info.RecordCount);
  W.I32(0);
  W.I32(Info.NextRecordId);
  W.I32(0);
  std::vector<uint8_t> names = EncodeIndexNames(Info.IndexNames, level);
  W.Raw(names.data(), names.size());

  TBdxHeaderWriter B;
  // Random letters with 'b', 'd' and 'x' forced at 7, 24 and 37 are what ReadTableHeader checks
  // after deciphering. Written as a string whose length is 40, this gives the same bytes as the
  // fixed string the reader expects.
  std::u16string check = AsciiToUtf16(header::RandomCheckString());
  check[7] = u'b';
  check[24] = u'd';
  check[37] = u'x';
  B.String(check);
  B.FixedString(StoredPassword(Cryptor, level), kPasswordWidth);
  B.String(Defs.CollationName);
  B.I32(Defs.Capacity);
  B.I32(0);
  B.U16(static_cast<uint16_t>(Info.RecordSize));
  B.U16(0);
  const TBdxRecordIdColumnDef* recordId = RecordIdColumn(columns);
  const std::u16string recordIdSpec = recordId ? recordId->IndexSpec : std::u16string();
  B.String(recordIdSpec);
  if (!recordIdSpec.empty()) B.U8(recordId->UniqueIdInfo() ? 1 : 0);
  if (level >= 6) {
    B.U16(static_cast<uint16_t>(Defs.Types.Count()));
    for (int i = 0; i < Defs.Types.Count(); ++i) {
      B.String(Defs.Types[i].Name());
      B.I16(Defs.Types[i].TypeCode);
      B.I16(Defs.Types[i].SuperTypeCode);
    }
  }
  B.U16(static_cast<uint16_t>(columns.Count()));
  for (int i = 0; i < columns.Count(); ++i) {
    WriteColumn(B, columns[i], level, Defs.CollationName);
  }
  B.U16(static_cast<uint16_t>(Defs.KeyDefs.Count()));
  for (int i = 0; i < Defs.KeyDefs.Count(); ++i) {
    const TBdxCandidateKeyDef& key = Defs.KeyDefs[i];
    B.U8(key.IsPrimary() ? 1 : 0);
    B.String(key.Name());
    B.String(key.ColumnNamesStr());
  }
  B.U16(static_cast<uint16_t>(Defs.CheckDefs.Count()));
  for (int i = 0; i < Defs.CheckDefs.Count(); ++i) {
    const TBdxCheckDef& check = Defs.CheckDefs[i];
    B.String(check.Name());
    const TBdxCondition* condition = check.Condition();
    B.String(condition ? StoredExpressionText(condition->Syntax(), condition->Source(), level)
                       : std::u16string());
    B.String(u"");
  }
  B.U16(static_cast<uint16_t>(Defs.ForeignKeyDefs.Count()));
  for (int i = 0; i < Defs.ForeignKeyDefs.Count(); ++i) {
    const TBdxForeignKeyDef& key = Defs.ForeignKeyDefs[i];
    B.String(key.Name());
    B.String(key.ColumnNames);
    B.String(key.ParentTable);
    B.String(key.ParentColumnNames);
    B.U8(key.UpdateAction);
    B.U8(key.DeleteAction);
  }

  // The padding is added before enciphering, so the zeros up to B are enciphered too and the whole
  // block is deciphered as one unit on reading. A block above 64 MiB raises 59, since the reader
  // would refuse it.
  const int64_t content = static_cast<int64_t>(B.Size());
  const int64_t blockSize = DefinitionBlockSizeFor(content);
  if (blockSize > kMaxBlockSize) throw EBdxEngine(59);
  B.Zeros(static_cast<size_t>(blockSize - content));
  header::Encipher(Cryptor, B.Bytes().data(), B.Size());
  W.I32(static_cast<int32_t>(blockSize));
  W.Raw(B.Bytes().data(), B.Size());

  // The layout fields are filled only after the bytes are complete, so a write that throws leaves
  // the earlier layout values in place.
  Info.RecordCountOffset = kOffRecordCount;
  Info.NextRecordIdOffset = kOffNextRecordId;
  Info.IndexNamesOffset = kOffIndexNames;
  Info.IndexNamesSize = IndexNamesAreaSize(level);
  Info.DefinitionBlockSize = static_cast<int32_t>(blockSize);
  Info.HeaderSize = static_cast<int64_t>(kOffBlock) + blockSize;
  return std::move(W.Bytes());
}

}  // namespace brindex
