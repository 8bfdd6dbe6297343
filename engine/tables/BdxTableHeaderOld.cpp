// The table header of levels 1 to 4, written field after field without a definition
// block; records follow right behind it.
//
// Layout (little-endian; "BP" = byte-prefixed and "WP" = word-prefixed 8-bit text in the
// system code page):
//   0    4   magic 64 AA 57 FF
//   4    2   level (1 to 4)
//   6    4   levels 3 and 4 only: the first three characters of the collation (language
//            driver) name, BP in a 4-byte field
//   R    4   record count; R = 6 at levels 1 and 2, 10 at levels 3 and 4
//   R+4  2   record size
//   R+6  2   column count
//   R+8  4   level 4 only: capacity (levels 1 to 3 take 10,000,000)
//   N        index names, N = R+8 (levels 1 to 3) or R+12 (level 4): 16-bit count, then
//            15 (levels 1 to 3) or 50 (level 4) slots of 45 bytes, each BP of up to 44
//            characters: 677 or 2252 bytes
//            column descriptors, 46 bytes each at levels 1 to 3:
//              +0 name BP in 41 bytes, +41 type (byte), +42 options (byte), +43 size
//              (uint16), +45 detail (byte)
//            and 54 bytes each at level 4:
//              +0 name BP in 41 bytes, +41 type (byte), +42 options (uint32, bit 7 set),
//              +46 size (uint16), +48 detail (byte), +49 maximum length of a string
//              (uint16), +51 three zero bytes
//            detail: the scale of a number, the precision of a time, the number of
//            values of an enumeration, else 0
//            password field: BP in 11 bytes; the 8-bit stored-password transform of the
//            password (upper-cased first below level 4), empty without a password, or
//            the marker "_en:fe_" (fast), "_en:bf_" (Blowfish) or "_en:rj_" (Rijndael)
//            level 4 only: check string, 40 bytes of random lowercase letters except the
//            record size (uint16) at 7 and the column count (uint16) at 31, enciphered
//            by the table cipher
//            enumeration values: per enumeration column in column order, its values in
//            fields of 20 bytes (zero-padded, no terminator)
//            expression sources: 16-bit count, then per source the 1-based column number
//            (uint16) and the text (WP)
//            link targets: per link or relation column in column order, the target
//            table name (WP)
//            range definitions: 16-bit count, then 16 bytes each: range number (int32),
//            lower and upper bound (48-bit reals)
//            level 4 only: candidate keys (16-bit count; per key flags byte, name WP,
//            column names WP in the form "${A},${B}"), checks (16-bit count; per check
//            name WP, condition WP), foreign keys (16-bit count; per key name, column
//            names, parent table, parent column names WP, update and delete action bytes)
//            with a record-id column: the 50-byte index descriptor of its index
//            specification, then the next record id (int32)
//            first record
// Reading: a marker selects its method. Otherwise an empty field means no password;
// level 4 takes password protection; lower levels take the first classic method when the
// key has a code part, else protection. A stored password is compared with the key's.
#include <unicode/uloc.h>

#include <cstring>
#include <map>
#include <mutex>

#include "BdxCollation.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxTableHeader.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

constexpr size_t kNameField = 40;
constexpr size_t kPasswordField = 10;
constexpr size_t kEnumValueField = 20;
constexpr size_t kRangeSize = 16;
constexpr const char* kMarkerFast = "_en:fe_";
constexpr const char* kMarkerBlowfish = "_en:bf_";
constexpr const char* kMarkerRijndael = "_en:rj_";
constexpr int kCodePage = kSystemCodePage;

struct TDescriptor {
  std::u16string Name;
  int16_t Type = 0;
  uint32_t Options = 0;
  int Size = 0;
  int Detail = 0;
};

std::string UpperCaseAscii(std::string Text) {
  for (char& c : Text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return Text;
}

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i) {
    char a = Text[i], b = Prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// The collation a stored language-driver prefix stands for: "Brindex", or of the English
// language names of the system's locales that start with it the alphabetically first
// (ignoring letter case), so that the answer does not depend on the enumeration order.
// Creation refuses a collation that its prefix does not bring back (CheckCollationForLevel).
std::u16string FindLanguageDriver(const std::string& Prefix) {
  if (std::string_view("Brindex").substr(0, Prefix.size()) == Prefix) return u"Brindex";
  std::string best;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    UChar display[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getDisplayLanguage(uloc_getAvailable(i), "en", display, 127, &status);
    if (U_FAILURE(status) || length <= 0) continue;
    std::string name = Utf16ToUtf8(
        std::u16string(reinterpret_cast<const char16_t*>(display), static_cast<size_t>(length)));
    if (!StartsWithNoCase(name, Prefix)) continue;
    if (best.empty() || UpperCaseAscii(name) < UpperCaseAscii(best)) best = name;
  }
  // Unknown: opening the columns reports the collation.
  return best.empty() ? AsciiToUtf16(Prefix) : Utf8ToUtf16(best);
}

// The same, remembered per prefix (the locale list is long).
std::u16string ResolveLanguageDriver(const std::string& Prefix) {
  if (Prefix.empty()) return {};
  static std::mutex lock;
  static std::map<std::string, std::u16string> known;
  std::lock_guard guard(lock);
  auto found = known.find(Prefix);
  if (found != known.end()) return found->second;
  return known[Prefix] = FindLanguageDriver(Prefix);
}

// The three characters of the collation name that levels 3 and 4 store.
std::string LanguageDriverPrefix(const std::u16string& Collation) {
  return Utf16ToCodePage(Collation.substr(0, 3), kCodePage);
}

// Whether two collation names compare alike: the same locale and options.
bool SameCollation(const std::u16string& A, const std::u16string& B) {
  try {
    const TBdxCollation& a = TBdxCollation::Get(A);
    const TBdxCollation& b = TBdxCollation::Get(B);
    return a.IsBrindex() == b.IsBrindex() && a.LocaleName() == b.LocaleName() &&
           a.Options() == b.Options();
  } catch (const EBdxEngine&) {
    return false;
  }
}

std::string PasswordField(const TqwCryptor& Cryptor, int Level) {
  switch (Cryptor.EncryptionMethod()) {
    case emFast:
      return kMarkerFast;
    case emBlowfish:
      return kMarkerBlowfish;
    case emRijndael:
      return kMarkerRijndael;
    case emNone:
      return {};
    default: {
      // Below level 4 a reader takes a key with ';' for a classic one unless the stored
      // password shows the ';' (a classic password never holds one): a protection key
      // whose first ';' lies beyond the ten stored characters could not be opened.
      const size_t semicolon = Cryptor.Key().find(u';');
      if (Level < 4 && Cryptor.EncryptionMethod() == emProtection &&
          semicolon != std::u16string::npos && semicolon >= kPasswordField) {
        throw EBdxEngine(186);
      }
      std::u16string password = Cryptor.Password();
      if (Level < 4) password = UpperCase(password);
      std::string bytes = Utf16ToCodePage(password, kCodePage);
      if (bytes.size() > kPasswordField) bytes.resize(kPasswordField);
      return TransformStoredPassword(bytes);
    }
  }
}

int DetailOf(const TBdxColumnDef& Column) {
  switch (Column.ColumnType()) {
    case ctFloat:
      return Column.DataType()->Key().Scale;
    case ctTime:
      return Column.DataType()->Key().Precision;
    case ctEnum:
      return static_cast<int>(Column.DataType()->Key().Items.size());
    default:
      return 0;
  }
}

void WriteCheckString(TBdxHeaderWriter& W, const TqwCryptor& Cryptor, int32_t RecordSize,
                      int ColumnCount) {
  std::string check = header::RandomCheckString();
  TqwMemory::WriteUInt16(check.data(), 7, static_cast<uint16_t>(RecordSize));
  TqwMemory::WriteUInt16(check.data(), 31, static_cast<uint16_t>(ColumnCount));
  header::Encipher(Cryptor, reinterpret_cast<uint8_t*>(check.data()), check.size());
  W.Raw(check.data(), check.size());
}

}  // namespace

namespace header {

void CheckCollationForLevel(const std::u16string& Collation, int Level,
                            const std::u16string& TableName) {
  if (Level >= 5) return;
  // Levels 1 and 2 keep no collation, levels 3 and 4 its first three characters.
  const std::u16string back =
      Level >= 3 ? ResolveLanguageDriver(LanguageDriverPrefix(Collation)) : std::u16string();
  if (!SameCollation(Collation, back)) {
    std::string feature = "Collation ";
    feature.append(Utf16ToUtf8(Collation));
    throw EBdxEngine(117, {FormatArg(TableName), FormatArg(feature)});
  }
}

void ReadOldHeader(TBdxHeaderReader& R, TqwCryptor& Cryptor, const std::u16string& TableName,
                   TBdxExpressionFactory& Factory, TBdxHeaderInfo& Info, TBdxTableDefs& Defs) {
  const int level = Info.Level;
  if (level >= 3) {
    const size_t start = R.Position();
    std::string driver = R.BPBytes();
    if (driver.size() > 3) throw EBdxEngine(134);
    R.SetPosition(start + 4);
    Defs.CollationName = ResolveLanguageDriver(driver);
  }
  Info.RecordCountOffset = static_cast<int64_t>(R.Position());
  Info.RecordCount = R.I32();
  Info.RecordSize = R.U16();
  const int columnCount = R.U16();
  Defs.Capacity = level >= 4 ? R.I32() : kDefaultCapacity;
  Info.IndexNamesOffset = static_cast<int64_t>(R.Position());
  Info.IndexNamesSize = IndexNamesAreaSize(level);
  Info.IndexNames = DecodeIndexNames(R, level);
  if (columnCount == 0 || columnCount > kMaxColumns || Info.RecordSize == 0 ||
      Info.RecordSize > kMaxRecordSize || Defs.Capacity <= 0) {
    throw EBdxEngine(134);
  }

  std::vector<TDescriptor> descriptors(static_cast<size_t>(columnCount));
  for (TDescriptor& d : descriptors) {
    const size_t start = R.Position();
    std::string name = R.BPBytes();
    if (name.size() > kNameField) throw EBdxEngine(134);
    d.Name = CodePageToUtf16(name, kCodePage);
    R.SetPosition(start + kNameField + 1);
    d.Type = R.U8();
    if (level >= 4) {
      d.Options = R.U32();
      d.Size = R.U16();
      d.Detail = R.U8();
      R.Skip(5);
    } else {
      d.Options = R.U8();
      d.Size = R.U16();
      d.Detail = R.U8();
    }
  }

  const size_t passwordStart = R.Position();
  const std::string stored = R.BPBytes();
  if (stored.size() > kPasswordField) throw EBdxEngine(134);
  R.SetPosition(passwordStart + kPasswordField + 1);
  TqwEncryptionMethod method;
  const bool marker =
      stored == kMarkerFast || stored == kMarkerBlowfish || stored == kMarkerRijndael;
  if (stored == kMarkerFast) {
    method = emFast;
  } else if (stored == kMarkerBlowfish) {
    method = emBlowfish;
  } else if (stored == kMarkerRijndael) {
    method = emRijndael;
  } else if (stored.empty()) {
    method = emNone;
  } else if (level >= 4 ||
             stored.find(TransformStoredPassword(std::string(";"))) != std::string::npos) {
    // A stored ';' belongs to a protection password: a classic one is the part before it.
    method = emProtection;
  } else {
    method = Cryptor.CanBeClassic() ? emClassic1 : emProtection;
  }
  Cryptor.SetEncryptionMethod(method);
  if (!Cryptor.Initialize()) throw EBdxEngine(38, TableName);
  Info.EncryptionCode = HeaderFromEncryptionMethod(method);
  if (!marker && !stored.empty()) {
    std::u16string expected;
    try {
      expected = Cryptor.Password();
    } catch (const Exception&) {
      throw EBdxEngine(38, TableName);
    }
    if (level < 4) expected = UpperCase(expected);
    std::string expectedBytes = Utf16ToCodePage(expected, kCodePage);
    if (expectedBytes.size() > kPasswordField) expectedBytes.resize(kPasswordField);
    if (TransformStoredPassword(stored) != expectedBytes) throw EBdxEngine(38, TableName);
  }
  if (level >= 4) {
    std::vector<uint8_t> check = R.Bytes(40);
    Decipher(Cryptor, check.data(), check.size());
    if (TqwMemory::ReadUInt16(check.data(), 7) != Info.RecordSize ||
        TqwMemory::ReadUInt16(check.data(), 31) != columnCount) {
      throw EBdxEngine(38, TableName);
    }
  }

  std::vector<std::vector<std::u16string>> enumValues(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    if (descriptors[i].Type != ctEnum) continue;
    for (int v = 0; v < descriptors[i].Detail; ++v) {
      const uint8_t* field = R.Pointer(kEnumValueField);
      size_t length = 0;
      while (length < kEnumValueField && field[length] != 0) ++length;
      enumValues[i].push_back(CodePageToUtf16(
          std::string_view(reinterpret_cast<const char*>(field), length), kCodePage));
    }
  }
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const TDescriptor& d = descriptors[i];
    const int precision = d.Type == ctTime ? d.Detail : 4;
    const int scale = d.Type == ctFloat ? d.Detail : 2;
    const TBdxDataType* type = StoredColumnType(d.Type, d.Options, d.Size, Defs.CollationName,
                                                scale, precision, enumValues[i], level);
    TBdxColumnDef& column = Defs.ColumnDefs.Add(StoredColumn(d.Name, type, d.Options, d.Size, u""));
    if (column.ColumnType() == ctRecordId && Info.RecordIdPosition < 0) {
      Info.RecordIdPosition = column.Position();
    }
  }
  if (Defs.ColumnDefs.GetRecordSize() != Info.RecordSize) throw EBdxEngine(134);

  const int sourceCount = R.U16();
  for (int i = 0; i < sourceCount; ++i) {
    const int columnNo = R.U16();
    std::u16string text = R.WPString(kCodePage);
    if (columnNo < 1 || columnNo > columnCount) throw EBdxEngine(134);
    AttachExpression(Defs.ColumnDefs[columnNo - 1], text, level, Factory);
  }
  for (int i = 0; i < columnCount; ++i) {
    if (auto* adl = dynamic_cast<TBdxAdlColumnDef*>(&Defs.ColumnDefs[i])) {
      adl->LinkedTable = R.WPString(kCodePage);
      if (adl->LinkedTable == u"@") adl->LinkedTable = TableName;
    }
  }
  const int rangeCount = R.U16();
  for (int i = 0; i < rangeCount; ++i) {
    const uint8_t* range = R.Pointer(kRangeSize);
    Info.Ranges.push_back({TqwMemory::ReadInt32(range, 0), TqwMemory::ReadReal48(range, 4),
                           TqwMemory::ReadReal48(range, 10)});
  }
  if (level >= 4) {
    const int keyCount = R.U16();
    for (int i = 0; i < keyCount; ++i) {
      const uint8_t flags = R.U8();
      auto key = std::make_unique<TBdxCandidateKeyDef>(R.WPString(kCodePage), (flags & 1) != 0);
      key->SetColumnNamesStr(R.WPString(kCodePage));
      Defs.KeyDefs.Add(std::move(key));
    }
    const int checkCount = R.U16();
    for (int i = 0; i < checkCount; ++i) {
      std::u16string name = R.WPString(kCodePage);
      TBdxStoredExpression stored = ParseStoredExpression(R.WPString(kCodePage), level);
      Defs.CheckDefs.Add(std::make_unique<TBdxCheckDef>(
          std::move(name), Factory.CreateCondition(stored.Syntax, stored.Source, level)));
    }
    const int foreignKeyCount = R.U16();
    for (int i = 0; i < foreignKeyCount; ++i) {
      auto key = std::make_unique<TBdxForeignKeyDef>(R.WPString(kCodePage));
      key->ColumnNames = R.WPString(kCodePage);
      key->ParentTable = R.WPString(kCodePage);
      key->ParentColumnNames = R.WPString(kCodePage);
      key->UpdateAction = R.U8();
      key->DeleteAction = R.U8();
      Defs.ForeignKeyDefs.Add(std::move(key));
    }
  }
  if (auto* recordId =
          dynamic_cast<TBdxRecordIdColumnDef*>(Defs.ColumnDefs.FindFirst(ctRecordId))) {
    TBdxSortDef spec;
    spec.SetVectorData(R.Pointer(kVectorDataSize), level, nullptr);
    if (spec.IsCalculated || spec.LevelCount() > 0) {
      recordId->IndexSpec = spec.CalcSpecification(Defs.ColumnDefs, true, false, 0, false);
    }
    Info.NextRecordIdOffset = static_cast<int64_t>(R.Position());
    Info.NextRecordId = R.I32();
  }
  Info.HeaderSize = static_cast<int64_t>(R.Position());
}

std::vector<uint8_t> WriteOldHeader(TBdxHeaderInfo& Info, const TqwCryptor& Cryptor,
                                    const TBdxTableDefs& Defs) {
  const int level = Info.Level;
  const TBdxColumnDefs& columns = Defs.ColumnDefs;
  Info.EncryptionCode = HeaderFromEncryptionMethod(Cryptor.EncryptionMethod());
  TBdxHeaderWriter W;
  W.U32(kTableMagic);
  W.I16(static_cast<int16_t>(level));
  if (level >= 3) W.BPString(Defs.CollationName.substr(0, 3), kCodePage, 3);
  Info.RecordCountOffset = static_cast<int64_t>(W.Size());
  W.I32(Info.RecordCount);
  W.U16(static_cast<uint16_t>(Info.RecordSize));
  W.U16(static_cast<uint16_t>(columns.Count()));
  if (level >= 4) W.I32(Defs.Capacity);
  Info.IndexNamesOffset = static_cast<int64_t>(W.Size());
  Info.IndexNamesSize = IndexNamesAreaSize(level);
  std::vector<uint8_t> names = EncodeIndexNames(Info.IndexNames, level);
  W.Raw(names.data(), names.size());

  for (int i = 0; i < columns.Count(); ++i) {
    const TBdxColumnDef& column = columns[i];
    W.BPString(column.Name(), kCodePage, kNameField);
    W.U8(static_cast<uint8_t>(column.ColumnType()));
    if (level >= 4) {
      W.U32(column.Options() | cdoOldHeader);
      W.U16(static_cast<uint16_t>(column.Size()));
      W.U8(static_cast<uint8_t>(DetailOf(column)));
      auto* text = dynamic_cast<const TBdxTextColumnDef*>(&column);
      W.U16(static_cast<uint16_t>(text ? text->MaxLength() : 0));
      W.Zeros(3);
    } else {
      W.U8(static_cast<uint8_t>(column.Options() & 0x7F));
      W.U16(static_cast<uint16_t>(column.Size()));
      W.U8(static_cast<uint8_t>(DetailOf(column)));
    }
  }
  const std::string password = PasswordField(Cryptor, level);  // raw bytes: no code page
  W.U8(static_cast<uint8_t>(password.size()));
  W.Raw(password.data(), password.size());
  W.Zeros(kPasswordField - password.size());
  if (level >= 4) WriteCheckString(W, Cryptor, Info.RecordSize, columns.Count());

  for (int i = 0; i < columns.Count(); ++i) {
    if (columns[i].ColumnType() != ctEnum) continue;
    for (const std::u16string& value : columns[i].DataType()->Key().Items) {
      std::string bytes = Utf16ToCodePage(value, kCodePage);
      bytes.resize(kEnumValueField, '\0');
      W.Raw(bytes.data(), bytes.size());
    }
  }
  int sources = 0;
  for (int i = 0; i < columns.Count(); ++i) sources += columns[i].Calculation() != nullptr;
  W.U16(static_cast<uint16_t>(sources));
  for (int i = 0; i < columns.Count(); ++i) {
    if (const TBdxCalculation* calculation = columns[i].Calculation()) {
      W.U16(static_cast<uint16_t>(i + 1));
      W.WPString(StoredExpressionText(calculation->Syntax(), calculation->Source(), level),
                 kCodePage);
    }
  }
  for (int i = 0; i < columns.Count(); ++i) {
    if (auto* adl = dynamic_cast<const TBdxAdlColumnDef*>(&columns[i])) {
      W.WPString(adl->LinkedTable, kCodePage);
    }
  }
  W.U16(static_cast<uint16_t>(Info.Ranges.size()));
  for (const TBdxBerRange& range : Info.Ranges) {
    uint8_t bytes[kRangeSize] = {};
    TqwMemory::WriteInt32(bytes, 0, range.RangeNo);
    TqwMemory::WriteReal48(bytes, 4, range.Lower);
    TqwMemory::WriteReal48(bytes, 10, range.Upper);
    W.Raw(bytes, kRangeSize);
  }
  if (level >= 4) {
    W.U16(static_cast<uint16_t>(Defs.KeyDefs.Count()));
    for (int i = 0; i < Defs.KeyDefs.Count(); ++i) {
      W.U8(Defs.KeyDefs[i].IsPrimary() ? 1 : 0);
      W.WPString(Defs.KeyDefs[i].Name(), kCodePage);
      W.WPString(Defs.KeyDefs[i].ColumnNamesStr(true), kCodePage);
    }
    W.U16(static_cast<uint16_t>(Defs.CheckDefs.Count()));
    for (int i = 0; i < Defs.CheckDefs.Count(); ++i) {
      W.WPString(Defs.CheckDefs[i].Name(), kCodePage);
      const TBdxCondition* condition = Defs.CheckDefs[i].Condition();
      W.WPString(condition ? condition->Source() : std::u16string(), kCodePage);
    }
    W.U16(static_cast<uint16_t>(Defs.ForeignKeyDefs.Count()));
    for (int i = 0; i < Defs.ForeignKeyDefs.Count(); ++i) {
      const TBdxForeignKeyDef& key = Defs.ForeignKeyDefs[i];
      W.WPString(key.Name(), kCodePage);
      W.WPString(key.ColumnNames, kCodePage);
      W.WPString(key.ParentTable, kCodePage);
      W.WPString(key.ParentColumnNames, kCodePage);
      W.U8(key.UpdateAction);
      W.U8(key.DeleteAction);
    }
  }
  Info.NextRecordIdOffset = 0;
  if (auto* recordId = dynamic_cast<const TBdxRecordIdColumnDef*>(columns.FindFirst(ctRecordId))) {
    TBdxSortDef spec;
    spec.ParseSpecification(recordId->IndexSpec, columns, level, DefaultExpressionFactory());
    uint8_t vector[kVectorDataSize];
    spec.GetVectorData(vector);
    W.Raw(vector, kVectorDataSize);
    Info.NextRecordIdOffset = static_cast<int64_t>(W.Size());
    W.I32(Info.NextRecordId);
  }
  Info.DefinitionBlockSize = 0;
  Info.HeaderSize = static_cast<int64_t>(W.Size());
  return std::move(W.Bytes());
}

}  // namespace header

}  // namespace brindex
