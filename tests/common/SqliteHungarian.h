// SQLite's side of the Hungarian collation for comparisons with the engine: the collation
// "HU" (ICU's Hungarian at secondary strength: letter case ignored, accents significant)
// and LIKE replaced by SQLite's own matching of ICU case-folded texts, a NULL operand
// giving false (never NULL) as in the engine. Registered through SQLite's C API.
#pragma once

#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <string>
#include <string_view>

#include "qwText.h"

namespace brindex::sqlitehu {

inline UCollator* Collator() {
  static UCollator* collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* made = ucol_open("hu", &status);
    ucol_setStrength(made, UCOL_SECONDARY);
    return made;
  }();
  return collator;
}

inline int Compare(void*, int LengthA, const void* A, int LengthB, const void* B) {
  UCollationResult result = ucol_strcoll(Collator(), static_cast<const UChar*>(A), LengthA / 2,
                                         static_cast<const UChar*>(B), LengthB / 2);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

// ICU's default case folding.
inline std::u16string Fold(std::u16string_view Text) {
  std::u16string folded(Text.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), Text.data(),
                                 static_cast<int32_t>(Text.size()), U_FOLD_CASE_DEFAULT, &status);
  folded.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return folded;
}

inline std::string FoldedUtf8(sqlite3_value* Value) {
  const void* text = sqlite3_value_text16(Value);
  int bytes = sqlite3_value_bytes16(Value);
  return Utf16ToUtf8(Fold(
      std::u16string_view(static_cast<const char16_t*>(text), static_cast<size_t>(bytes) / 2)));
}

// The collation's sort key of Text as hexadecimal digits: equal exactly when HU finds the
// texts equal (letter case, and contractions such as "zzs" against "zszs").
inline std::string SortKeyHex(std::u16string_view Text) {
  const int32_t length =
      ucol_getSortKey(Collator(), Text.data(), static_cast<int32_t>(Text.size()), nullptr, 0);
  std::string key(static_cast<size_t>(length), '\0');
  ucol_getSortKey(Collator(), Text.data(), static_cast<int32_t>(Text.size()),
                  reinterpret_cast<uint8_t*>(key.data()), length);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : key) {
    if (byte == 0) break;  // the key ends with a zero byte
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// like(pattern, text [, escape]).
inline void Like(sqlite3_context* Context, int Count, sqlite3_value** Values) {
  for (int i = 0; i < Count; ++i) {
    if (sqlite3_value_type(Values[i]) == SQLITE_NULL) return sqlite3_result_int(Context, 0);
  }
  unsigned escape = 0;
  if (Count == 3) {
    const unsigned char* text = sqlite3_value_text(Values[2]);
    escape = text && text[0] ? text[0] : 0;
  }
  std::string pattern = FoldedUtf8(Values[0]), text = FoldedUtf8(Values[1]);
  sqlite3_result_int(Context, sqlite3_strlike(pattern.c_str(), text.c_str(), escape) == 0);
}

inline void Register(sqlite3* Db) {
  sqlite3_create_collation(Db, "HU", SQLITE_UTF16LE, nullptr, Compare);
  for (int args : {2, 3}) {
    sqlite3_create_function(Db, "like", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Like,
                            nullptr, nullptr);
  }
}

}  // namespace brindex::sqlitehu
