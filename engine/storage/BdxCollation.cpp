// Collations: name parsing, the engine's own ordering with its folding table and accent
// tie-break, and locale collations through ICU collators.
#include "BdxCollation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "BdxCollationPrefilter.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {

namespace {

// ---- The engine's own ordering -------------------------------------------------------

// Characters 128-255 that fold to a plain letter; all others map to themselves.
constexpr std::array<uint8_t, 256> MakeFoldTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  auto range = [&](int from, int to, char letter) {
    for (int i = from; i <= to; ++i) table[i] = static_cast<uint8_t>(letter);
  };
  table[138] = 'S', table[140] = 'O', table[154] = 's', table[156] = 'o', table[159] = 'Y';
  range(192, 198, 'A'), table[199] = 'C', range(200, 203, 'E'), range(204, 207, 'I');
  table[208] = 'D', table[209] = 'N', range(210, 214, 'O'), table[216] = 'O';
  range(217, 220, 'U'), table[221] = 'Y', table[223] = 's';
  range(224, 230, 'a'), table[231] = 'c', range(232, 235, 'e'), range(236, 239, 'i');
  table[240] = 'd', table[241] = 'n', range(242, 246, 'o'), table[248] = 'o';
  range(249, 252, 'u'), table[253] = 'y', table[255] = 'y';
  return table;
}
constexpr std::array<uint8_t, 256> kFold = MakeFoldTable();

// Walks one text and yields its mapped characters; an expanded 'ß' yields two.
template <class Char>
class MappedText {
 public:
  MappedText(std::basic_string_view<Char> text, uint32_t options, uint32_t lastChar)
      : FText(text),
        FCaseSensitive(options & coCaseSensitive),
        FExpandSharpS(!(options & coNoSharpSExpansion)),
        FLastChar(lastChar) {}

  bool AtEnd() const { return FPending == 0 && FPos >= FText.size(); }

  uint32_t Next() {
    if (FPending) {
      FPending = 0;
      return Letter('s');
    }
    uint32_t c = static_cast<std::make_unsigned_t<Char>>(FText[FPos++]);
    if (c == 94) return 32;
    if (c == 127) return FLastChar;
    if (c == 223 && FExpandSharpS) {
      FPending = 1;
      return Letter('s');
    }
    if (c >= 128 && c <= 255) c = kFold[c];
    return Letter(c);
  }

 private:
  uint32_t Letter(uint32_t c) const {
    if (!FCaseSensitive && c >= 'a' && c <= 'z') return c - 32;
    return c;
  }

  std::basic_string_view<Char> FText;
  size_t FPos = 0;
  int FPending = 0;
  bool FCaseSensitive;
  bool FExpandSharpS;
  uint32_t FLastChar;
};

// Texts count up to their first zero character. A plain loop: the texts are short, and
// the library's generic find is slow for 16-bit characters.
template <class Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> text) {
  const Char* data = text.data();
  for (size_t i = 0; i < text.size(); ++i) {
    if (data[i] == Char(0)) return text.substr(0, i);
  }
  return text;
}

std::string_view UpToZero(std::string_view text) {
  const void* zero = std::memchr(text.data(), 0, text.size());
  return zero ? text.substr(0, size_t(static_cast<const char*>(zero) - text.data())) : text;
}

template <class Char>
int CompareBrindex(std::basic_string_view<Char> a, std::basic_string_view<Char> b, uint32_t options,
                   uint32_t lastChar) {
  a = UpToZero(a);
  b = UpToZero(b);
  MappedText<Char> ma(a, options, lastChar), mb(b, options, lastChar);
  while (!ma.AtEnd() && !mb.AtEnd()) {
    uint32_t ca = ma.Next(), cb = mb.Next();
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (!ma.AtEnd()) return 1;
  if (!mb.AtEnd()) return -1;
  if (!(options & coAccentSensitive)) return 0;
  // Accent tie-break: characters 128-255 are marked (an expanded 'ß' is not); marks at
  // the same index cancel; the first lone mark puts its string after the other.
  bool expand = !(options & coNoSharpSExpansion);
  auto marked = [expand](std::basic_string_view<Char> text, size_t i) {
    if (i >= text.size()) return false;
    uint32_t c = static_cast<std::make_unsigned_t<Char>>(text[i]);
    return c >= 128 && c <= 255 && !(c == 223 && expand);
  };
  size_t length = std::max(a.size(), b.size());
  for (size_t i = 0; i < length; ++i) {
    bool markA = marked(a, i), markB = marked(b, i);
    if (markA != markB) return markA ? 1 : -1;
  }
  return 0;
}

// ---- Code pages ----------------------------------------------------------------------

const char16_t* DecodeTable(int codePage) {
  struct Table {
    std::array<char16_t, 256> chars;
    explicit Table(int page) {
      for (int i = 0; i < 256; ++i) {
        std::string byte(1, static_cast<char>(i));
        std::u16string text = i == 0 ? std::u16string(1, u'\0') : CodePageToUtf16(byte, page);
        chars[i] = text.size() == 1 ? text[0] : u'?';
      }
    }
  };
  static const Table cp1250(1250);
  static const Table cp1252(1252);
  return codePage == 1250 ? cp1250.chars.data() : cp1252.chars.data();
}

// Windows' default ANSI code page of a language; only 1250 and 1252 are supported, so
// every language outside Central Europe takes 1252.
int CodePageOfLanguage(const std::string& language) {
  static const char* const centralEuropean[] = {"hu", "pl", "cs", "sk",  "sl", "hr",
                                                "ro", "sq", "bs", "hsb", "dsb"};
  for (const char* code : centralEuropean) {
    if (language == code) return 1250;
  }
  return 1252;
}

// ---- Locales by English language name ------------------------------------------------

bool SameAsciiName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The first available locale (in ICU's order) whose English language name is Name.
std::string FindLocale(std::u16string_view name) {
  int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* locale = uloc_getAvailable(i);
    UChar display[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getDisplayLanguage(locale, "en", display, 128, &status);
    if (U_FAILURE(status) || length <= 0) continue;
    std::u16string_view english(reinterpret_cast<const char16_t*>(display),
                                static_cast<size_t>(std::min(length, int32_t{128})));
    if (SameAsciiName(english, name)) return locale;
  }
  return {};
}

// Takes a suffix (_XX in any letter case) off the end of name; true when it was there.
bool TakeSuffix(std::u16string& name, const char* suffix) {
  if (name.size() < 3) return false;
  std::u16string_view tail(name.data() + name.size() - 3, 3);
  if (!SameAsciiName(tail, AsciiToUtf16(suffix))) return false;
  name.resize(name.size() - 3);
  return true;
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

}  // namespace

int CompareBrindexAnsi(std::string_view A, std::string_view B, uint32_t Options) {
  return CompareBrindex<char>(A, B, Options, 255);
}

int CompareBrindexWide(std::u16string_view A, std::u16string_view B, uint32_t Options) {
  return CompareBrindex<char16_t>(A, B, Options, 65535);
}

// ---- TBdxCollation -------------------------------------------------------------------

std::unique_ptr<TBdxCollation> TBdxCollation::Make(std::u16string_view Name) {
  std::unique_ptr<TBdxCollation> result(new TBdxCollation());
  result->FName = Name;
  if (Name.empty() || Name == u"Brindex") {
    result->FOptions = coAccentSensitive | coNoSharpSExpansion;
  } else {
    std::u16string base(Name);
    uint32_t options = coAccentSensitive;
    if (TakeSuffix(base, "_AI")) {
      options &= ~coAccentSensitive;
    } else {
      TakeSuffix(base, "_AS");
    }
    if (TakeSuffix(base, "_CS")) {
      options |= coCaseSensitive;
    } else {
      TakeSuffix(base, "_CI");
    }
    result->FOptions = options;
    if (base != u"Brindex") {
      std::string locale = FindLocale(base);
      if (locale.empty()) throw EBdxEngine(138, std::u16string(Name));
      result->FIsBrindex = false;
      result->FLocaleName = locale;
      result->FLocaleId = static_cast<uint32_t>(uloc_getLCID(locale.c_str()));
      char language[16] = {};
      UErrorCode status = U_ZERO_ERROR;
      uloc_getLanguage(locale.c_str(), language, sizeof language - 1, &status);
      result->FCodePage = CodePageOfLanguage(language);
      // Open one collator now: a locale ICU cannot collate is refused up front.
      result->CollatorFor(options);
    }
  }
  result->FDecodeTable = DecodeTable(result->FCodePage);
  return result;
}

const TBdxCollation& TBdxCollation::Get(std::u16string_view Name) {
  static std::mutex lock;
  static std::map<std::u16string, std::unique_ptr<TBdxCollation>, std::less<>> collations;
  std::lock_guard guard(lock);
  auto found = collations.find(Name);
  if (found != collations.end()) return *found->second;
  std::unique_ptr<TBdxCollation> made = Make(Name);
  return *collations.emplace(std::u16string(Name), std::move(made)).first->second;
}

const TBdxCollation& TBdxCollation::Default() {
  static const TBdxCollation& collation = Get(u"");
  return collation;
}

TBdxCollation::~TBdxCollation() {
  for (auto& collator : FCollators) ucol_close(collator.load());
}

UCollator* TBdxCollation::MakeCollator(uint32_t Options) const {
  size_t slot = Slot(Options);
  std::lock_guard guard(FLock);
  UCollator* collator = FCollators[slot].load(std::memory_order_relaxed);
  if (collator) return collator;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> made(ucol_open(FLocaleName.c_str(), &status));
  if (U_FAILURE(status)) {
    throw Exception(Format("Locale %d (%s) is not supported on this computer.",
                           {static_cast<int>(FLocaleId), FLocaleName}));
  }
  // Case-insensitive: secondary strength; accent-insensitive: primary; case-sensitive
  // adds the case level.
  ucol_setStrength(made.get(), (Options & coAccentSensitive) ? UCOL_SECONDARY : UCOL_PRIMARY);
  if (Options & coCaseSensitive) {
    ucol_setAttribute(made.get(), UCOL_CASE_LEVEL, UCOL_ON, &status);
  }
  FCollators[slot].store(made.get(), std::memory_order_release);
  return made.release();
}

namespace {

// Comparisons of one collation before its prefilter is built for the primary-weight pass.
constexpr uint32_t kComparesBeforePrefilter = 256;

// The primary-weight pass in front of ICU. It walks both texts while what starts at the
// current position of each (a character or a contraction) has exactly one primary weight
// in every context: up to there each text's primary weights are exactly those in order.
// At the first pair of weights that differ the primary level, and so the comparison, is
// decided, whatever follows and whatever the later levels hold. Anything else (a unit
// without a single known weight, equal weights to the end of a text) is left to ICU:
// 0 means undecided. AtA(i) and AtB(i) give the UTF-16 code units of the texts.
//
// Texts that start alike (Same code units; the callers answer equal texts themselves)
// are walked from the last place up to their first difference where both are cut between
// units, at a code unit that cannot continue what precedes it, as ICU itself skips an
// identical start: the units before that place, and so their weights, are the same.
template <class AtA, class AtB>
int PrimaryOrder(const TBdxCollationPrefilter& Filter, size_t Same, size_t LengthA, AtA atA,
                 size_t LengthB, AtB atB) {
  if (Same > 0 && ((Same < LengthA && Filter.MayContinue(atA(Same))) ||
                   (Same < LengthB && Filter.MayContinue(atB(Same))))) {
    while (Same > 0 && Filter.MayContinue(atA(--Same))) {
    }
  }
  size_t i = Same, j = Same;
  while (i < LengthA && j < LengthB) {
    size_t takenA, takenB;
    const uint32_t a = Filter.PrimaryAt(atA, LengthA, i, takenA);
    if (a == 0) return 0;
    const uint32_t b = Filter.PrimaryAt(atB, LengthB, j, takenB);
    if (b == 0) return 0;
    if (a != b) return a < b ? -1 : 1;
    i += takenA;
    j += takenB;
  }
  return 0;
}

}  // namespace

const TBdxCollationPrefilter* TBdxCollation::PrefilterForCompare() const {
  // 1 is stored only once the prefilter is built, with release order: seeing it makes
  // FPrefilter safe to read.
  const int usable = FPrimaryOrderUsable.load(std::memory_order_acquire);
  if (usable == 1) return FPrefilter.get();
  if (usable == 0) return nullptr;
  if (!FPrefilterReady.load(std::memory_order_acquire)) {
    const uint32_t seen = FComparesSeen.load(std::memory_order_relaxed);
    if (seen < kComparesBeforePrefilter) {
      FComparesSeen.store(seen + 1, std::memory_order_relaxed);
      return nullptr;
    }
  }
  // Primary weights decide alone only when variable characters keep their primaries,
  // digits are not read as numbers and no script is reordered (the collation elements
  // carry the weights before reordering); the strength and the case level do not matter.
  UCollator* collator = CollatorFor(FOptions);
  UErrorCode status = U_ZERO_ERROR;
  int32_t reorderCodes[16];
  const int32_t reordered = ucol_getReorderCodes(collator, reorderCodes, 16, &status);
  const bool primariesDecide =
      U_SUCCESS(status) && reordered == 0 &&
      ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &status) == UCOL_NON_IGNORABLE &&
      ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_OFF && U_SUCCESS(status);
  const TBdxCollationPrefilter* filter = primariesDecide ? Prefilter() : nullptr;
  FPrimaryOrderUsable.store(primariesDecide ? 1 : 0, std::memory_order_release);
  return filter;
}

int TBdxCollation::Compare(std::u16string_view A, std::u16string_view B,
                           uint32_t ExtraOptions) const {
  uint32_t options = FOptions | ExtraOptions;
  if (FIsBrindex) return CompareBrindexWide(A, B, options);
  A = UpToZero(A);
  B = UpToZero(B);
  if (const TBdxCollationPrefilter* filter = PrefilterForCompare()) {
    const size_t shorter = std::min(A.size(), B.size());
    size_t same = 0;
    while (same < shorter && A[same] == B[same]) ++same;
    if (same == A.size() && same == B.size()) return 0;
    const int order = PrimaryOrder(
        *filter, same, A.size(), [A](size_t i) { return A[i]; }, B.size(),
        [B](size_t i) { return B[i]; });
    if (order != 0) return order;
  }
  UCollationResult result =
      ucol_strcoll(CollatorFor(options), A.data(), static_cast<int32_t>(A.size()), B.data(),
                   static_cast<int32_t>(B.size()));
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

int TBdxCollation::CompareAnsi(std::string_view A, std::string_view B,
                               uint32_t ExtraOptions) const {
  uint32_t options = FOptions | ExtraOptions;
  if (FIsBrindex) return CompareBrindexAnsi(A, B, options);
  // A zero byte has no primary weight, so the primary-weight pass leaves texts with one
  // to ICU before it gets to their end; the common start stops at one.
  if (const TBdxCollationPrefilter* filter = PrefilterForCompare()) {
    // Equal bytes decode to equal code units.
    const size_t shorter = std::min(A.size(), B.size());
    size_t same = 0;
    while (same < shorter && A[same] == B[same] && A[same] != 0) ++same;
    if (same == A.size() && same == B.size()) return 0;
    const char16_t* table = FDecodeTable;
    const int order = PrimaryOrder(
        *filter, same, A.size(), [A, table](size_t i) { return table[static_cast<uint8_t>(A[i])]; },
        B.size(), [B, table](size_t i) { return table[static_cast<uint8_t>(B[i])]; });
    if (order != 0) return order;
  }
  A = UpToZero(A);
  B = UpToZero(B);
  // Decode into stack buffers for the usual short strings.
  constexpr size_t kShort = 256;
  char16_t shortA[kShort], shortB[kShort];
  std::u16string longA, longB;
  const char16_t* table = FDecodeTable;
  auto decode = [table](std::string_view bytes, char16_t* buffer, std::u16string& spill,
                        int32_t& length) {
    char16_t* out = buffer;
    if (bytes.size() > kShort) {
      spill.resize(bytes.size());
      out = spill.data();
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t count = bytes.size(), i = 0;
    for (; i < count; ++i) out[i] = table[in[i]];
    length = static_cast<int32_t>(i);
    return out;
  };
  int32_t lengthA, lengthB;
  const char16_t* wideA = decode(A, shortA, longA, lengthA);
  const char16_t* wideB = decode(B, shortB, longB, lengthB);
  UCollationResult result = ucol_strcoll(CollatorFor(options), wideA, lengthA, wideB, lengthB);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::u16string TBdxCollation::Decode(std::string_view Bytes) const {
  std::u16string text(Bytes.size(), u'\0');
  for (size_t i = 0; i < Bytes.size(); ++i) text[i] = FDecodeTable[static_cast<uint8_t>(Bytes[i])];
  return text;
}

void TBdxCollation::DecodeInto(std::string_view Bytes, std::u16string& Text) const {
  Text.resize(Bytes.size());
  for (size_t i = 0; i < Bytes.size(); ++i) Text[i] = FDecodeTable[static_cast<uint8_t>(Bytes[i])];
}

std::string TBdxCollation::Encode(std::u16string_view Text) const {
  return Utf16ToCodePage(Text, FCodePage);
}

std::u16string TBdxCollation::Upper(std::u16string_view Text) const {
  return UpperCase(Text, FLocaleName.c_str());
}

std::u16string TBdxCollation::Lower(std::u16string_view Text) const {
  return LowerCase(Text, FLocaleName.c_str());
}

const TBdxCollationPrefilter* TBdxCollation::Prefilter() const {
  if (FIsBrindex) return nullptr;
  if (FPrefilterReady.load(std::memory_order_acquire)) return FPrefilter.get();
  UCollator* collator = CollatorFor(FOptions);
  std::lock_guard guard(FLock);
  if (!FPrefilter) FPrefilter = std::make_unique<TBdxCollationPrefilter>(collator);
  FPrefilterReady.store(true, std::memory_order_release);
  return FPrefilter.get();
}

}  // namespace brindex
