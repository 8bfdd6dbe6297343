// Collations: the string comparison named by a column's collation name. Either the
// engine's own character ordering, or a locale's linguistic comparison through ICU.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct UCollator;

namespace brindex {

// Option bits of a string comparison (the column's string comparison options).
constexpr uint32_t coCaseSensitive = 0x1;
constexpr uint32_t coNoSharpSExpansion = 0x2;  // 'ß' is one letter, not "ss"
constexpr uint32_t coAccentSensitive = 0x4;

// Locale identifier of the engine's own collation.
constexpr uint32_t kBrindexLocaleId = 0x200;

class TBdxCollationPrefilter;

// One named collation. Instances are made by Get, shared and kept for the process; all
// operations are const and safe to call from several threads.
class TBdxCollation {
 public:
  // The collation of Name: "" or "Brindex" for the engine's own ordering, else a base
  // name with optional _CI/_CS and _AI/_AS suffixes; the base is "Brindex" or an English
  // language name. Raises EBdxEngine 138 for an unknown name.
  static const TBdxCollation& Get(std::u16string_view Name);
  // The engine's own collation (the name "").
  static const TBdxCollation& Default();

  TBdxCollation(const TBdxCollation&) = delete;
  TBdxCollation& operator=(const TBdxCollation&) = delete;
  ~TBdxCollation();

  const std::u16string& Name() const { return FName; }
  bool IsBrindex() const { return FIsBrindex; }
  uint32_t LocaleId() const { return FLocaleId; }
  uint32_t Options() const { return FOptions; }
  // The ANSI code page of the locale: 1252 for the engine's own collation.
  int CodePage() const { return FCodePage; }
  // The ICU locale id ("hu"); empty for the engine's own collation.
  const std::string& LocaleName() const { return FLocaleName; }

  // -1, 0 or 1. ExtraOptions are added to the collation's options. Both texts count up
  // to their first zero character.
  int Compare(std::u16string_view A, std::u16string_view B, uint32_t ExtraOptions = 0) const;
  // Code-page text: the engine's own collation compares the bytes; a locale collation
  // compares exactly as the UTF-16 forms do.
  int CompareAnsi(std::string_view A, std::string_view B, uint32_t ExtraOptions = 0) const;

  // Conversions between UTF-16 and this collation's code page ('?' for missing
  // characters). Decoding uses a table and never fails.
  std::u16string Decode(std::string_view Bytes) const;
  // Decode into Text (its capacity is reused).
  void DecodeInto(std::string_view Bytes, std::u16string& Text) const;
  std::string Encode(std::u16string_view Text) const;

  std::u16string Upper(std::u16string_view Text) const;
  std::u16string Lower(std::u16string_view Text) const;

  // The quick rejection test of pattern matching for a locale collation (null for the
  // engine's own); built on first use.
  const TBdxCollationPrefilter* Prefilter() const;

 private:
  TBdxCollation() = default;
  static std::unique_ptr<TBdxCollation> Make(std::u16string_view Name);
  // The collator for the case and accent bits of Options, made on first use.
  UCollator* CollatorFor(uint32_t Options) const {
    UCollator* collator = FCollators[Slot(Options)].load(std::memory_order_acquire);
    return collator ? collator : MakeCollator(Options);
  }
  static size_t Slot(uint32_t Options) {
    return ((Options & coCaseSensitive) ? 1 : 0) | ((Options & coAccentSensitive) ? 2 : 0);
  }
  UCollator* MakeCollator(uint32_t Options) const;
  // The prefilter once the collation has compared often enough to be worth building it
  // (its table takes some tens of milliseconds), else null.
  const TBdxCollationPrefilter* PrefilterForCompare() const;

  std::u16string FName;
  bool FIsBrindex = true;
  uint32_t FLocaleId = kBrindexLocaleId;
  uint32_t FOptions = 0;
  int FCodePage = 1252;
  std::string FLocaleName;
  const char16_t* FDecodeTable = nullptr;  // 256 entries, shared per code page

  // One ICU collator per (case, accent) combination, made on first use.
  mutable std::mutex FLock;
  mutable std::atomic<UCollator*> FCollators[4] = {};
  mutable std::unique_ptr<TBdxCollationPrefilter> FPrefilter;
  mutable std::atomic<bool> FPrefilterReady = false;
  // Comparisons counted towards building the prefilter for them (a hint: lost counts do
  // not matter); whether the collator's settings let primary weights decide alone.
  mutable std::atomic<uint32_t> FComparesSeen = 0;
  mutable std::atomic<int> FPrimaryOrderUsable = -1;  // -1 not yet known
};

// The engine's own comparison of two code-page texts or two UTF-16 texts (-1, 0, 1).
int CompareBrindexAnsi(std::string_view A, std::string_view B, uint32_t Options);
int CompareBrindexWide(std::u16string_view A, std::u16string_view B, uint32_t Options);

}  // namespace brindex
