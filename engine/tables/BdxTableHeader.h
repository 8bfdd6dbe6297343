// Reading and writing the header of a table file at every level: counters, index names
// and the definitions (columns, types, keys, checks, foreign keys). The byte layouts are
// documented next to the code: levels 5 and 6 in BdxTableHeader.cpp, levels 1 to 4 in
// BdxTableHeaderOld.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BdxDefinitions.h"
#include "BdxHeaderBytes.h"
#include "qwCrypt.h"

namespace brindex {

constexpr uint32_t kTableMagic = 0xFF57AA64;
constexpr int32_t kDefaultCapacity = 10000000;

// A range definition of an old-level header (16 bytes each).
struct TBdxBerRange {
  int32_t RangeNo = 0;
  double Lower = 0;
  double Upper = 0;
  friend bool operator==(const TBdxBerRange&, const TBdxBerRange&) = default;
};

// The header's counters and names, and where its fields lie in the file.
struct TBdxHeaderInfo {
  int Level = 6;
  uint8_t EncryptionCode = 1;  // the method code (levels 1-4 derive it from the password field)
  int32_t RecordCount = 0;
  int32_t NextRecordId = 0;
  int32_t RecordSize = 0;
  std::vector<std::u16string> IndexNames;
  std::vector<TBdxBerRange> Ranges;

  // Layout, filled by the reader and the writer.
  int64_t RecordCountOffset = 0;
  int64_t NextRecordIdOffset = 0;  // 0 when the header holds no next record id
  int64_t IndexNamesOffset = 0;
  int32_t IndexNamesSize = 0;
  int32_t DefinitionBlockSize = 0;  // levels 5 and 6
  int64_t HeaderSize = 0;           // the offset of the first record
  int32_t RecordIdPosition = -1;    // of the record-id column in the record, -1 for none
};

// Reads a header of any level. The cryptor receives the table's method and is
// initialised; its key must be set. TableName replaces "@" in link targets. Raises
// EBdxEngine 124 (not a table), 134 (unknown level or corrupt), 38 (credentials), 138.
void ReadTableHeader(TBdxHeaderReader& Reader, TqwCryptor& Cryptor, const std::u16string& TableName,
                     TBdxExpressionFactory& Factory, TBdxHeaderInfo& Info, TBdxTableDefs& Defs);

// The bytes of a header of Info.Level for the definitions, enciphered where the format
// says; fills the layout fields of Info. The cryptor must be initialised.
std::vector<uint8_t> WriteTableHeader(TBdxHeaderInfo& Info, const TqwCryptor& Cryptor,
                                      const TBdxTableDefs& Defs);

// The definition block size of levels 5 and 6 for a block content of ContentSize bytes:
// the records start at the next multiple of 8192 that leaves 8193 to 16384 spare bytes.
int64_t DefinitionBlockSizeFor(int64_t ContentSize);

// The index-name area of a level: slots, bytes, encoding.
int IndexNameSlots(int Level);
int32_t IndexNamesAreaSize(int Level);
std::vector<uint8_t> EncodeIndexNames(const std::vector<std::u16string>& Names, int Level);
std::vector<std::u16string> DecodeIndexNames(TBdxHeaderReader& Reader, int Level);

// Shared by the two layouts.
namespace header {
void ReadOldHeader(TBdxHeaderReader& Reader, TqwCryptor& Cryptor, const std::u16string& TableName,
                   TBdxExpressionFactory& Factory, TBdxHeaderInfo& Info, TBdxTableDefs& Defs);
std::vector<uint8_t> WriteOldHeader(TBdxHeaderInfo& Info, const TqwCryptor& Cryptor,
                                    const TBdxTableDefs& Defs);
// Forty random lowercase letters.
std::string RandomCheckString();
// Runs Decipher over Size bytes when the cryptor has a transforming method.
void Encipher(const TqwCryptor& Cryptor, uint8_t* Data, size_t Size);
void Decipher(const TqwCryptor& Cryptor, uint8_t* Data, size_t Size);
// The type of a stored column; raises 134 for what no column can be.
const TBdxDataType* StoredColumnType(int16_t ColumnType, uint32_t Options, int Size,
                                     const std::u16string& Collation, int Scale, int Precision,
                                     const std::vector<std::u16string>& EnumValues, int Level);
// Builds a read column (options kept as stored) and checks its size; 134 when they
// disagree.
std::unique_ptr<TBdxColumnDef> StoredColumn(const std::u16string& Name, const TBdxDataType* Type,
                                            uint32_t Options, int Size,
                                            const std::u16string& ExplicitCollation);
// Attaches a stored expression text to a column.
void AttachExpression(TBdxColumnDef& Column, const std::u16string& Text, int Level,
                      TBdxExpressionFactory& Factory);
// Whether a cryptor method can be used at a level; raises 117 naming the table otherwise.
void CheckMethodForLevel(TqwEncryptionMethod Method, int Level, const std::u16string& TableName);
// Whether a header of Level brings the table's collation back unchanged (levels 1 and 2
// keep none, 3 and 4 the first three characters of its name); raises 117 naming the table
// otherwise.
void CheckCollationForLevel(const std::u16string& Collation, int Level,
                            const std::u16string& TableName);
}  // namespace header

}  // namespace brindex
