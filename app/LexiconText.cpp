// Collation-aware comparing, prefix tests and text search for the lexicon's Hungarian text.
#include "LexiconText.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <QRegularExpression>
#include <algorithm>
#include <memory>

#include "BdxCollation.h"

namespace lapora {

namespace {

// The collation of tbl_Data's columns, or the same without accents.
const brindex::TBdxCollation& LexiconCollation(bool Accents = true) {
  return brindex::TBdxCollation::Get(Accents ? u"Hungarian_ci_as" : u"Hungarian_ci_ai");
}

std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())};
}

icu::UnicodeString Unicode(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// An ICU collator with the strength of the lexicon's collation: secondary, so that letter
// case is ignored and accents are not. One per thread, as ICU collators are not shared.
icu::RuleBasedCollator* SearchCollator() {
  thread_local std::unique_ptr<icu::RuleBasedCollator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(
        icu::Locale(LexiconCollation().LocaleName().c_str()), status));
    std::unique_ptr<icu::RuleBasedCollator> ruled;
    if (U_SUCCESS(status) && dynamic_cast<icu::RuleBasedCollator*>(made.get())) {
      ruled.reset(static_cast<icu::RuleBasedCollator*>(made.release()));
      ruled->setStrength(icu::Collator::SECONDARY);
    }
    return ruled;
  }();
  return collator.get();
}

}  // namespace

int CompareHeadwords(const QString& A, const QString& B, bool Accents) {
  return LexiconCollation(Accents).Compare(View(A), View(B));
}

bool StartsWithHeadword(const QString& Text, const QString& Prefix, bool Accents) {
  if (Prefix.isEmpty()) return true;
  if (Text.size() < Prefix.size()) return false;
  return CompareHeadwords(Text.left(Prefix.size()), Prefix, Accents) == 0;
}

std::vector<TTextMatch> FindSearchedText(const QString& Text, const QString& Searched) {
  std::vector<TTextMatch> matches;
  icu::RuleBasedCollator* collator = SearchCollator();
  if (!collator || Text.isEmpty()) return matches;
  const icu::UnicodeString text = Unicode(Text);
  for (const QString& piece : Searched.split(QRegularExpression("[%_]"), Qt::SkipEmptyParts)) {
    UErrorCode status = U_ZERO_ERROR;
    icu::StringSearch search(Unicode(piece), text, collator, nullptr, status);
    if (U_FAILURE(status)) continue;
    for (int32_t at = search.first(status); U_SUCCESS(status) && at != USEARCH_DONE;
         at = search.next(status)) {
      matches.push_back({at, search.getMatchedLength()});
    }
  }
  std::sort(matches.begin(), matches.end(),
            [](const TTextMatch& a, const TTextMatch& b) { return a.Start < b.Start; });
  // Overlapping matches of different pieces become one.
  std::vector<TTextMatch> merged;
  for (const TTextMatch& match : matches) {
    if (!merged.empty() && match.Start <= merged.back().Start + merged.back().Length) {
      TTextMatch& last = merged.back();
      last.Length = std::max(last.Length, match.Start + match.Length - last.Start);
    } else {
      merged.push_back(match);
    }
  }
  return merged;
}

}  // namespace lapora
