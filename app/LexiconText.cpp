// Collation-aware comparing, prefix tests and text search for the lexicon's Hungarian text.
#include "LexiconText.h"

#include <QStringList>

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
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

namespace {

// One part of a search text between its "%" wildcards: literal pieces with the number of
// "_" wildcards before the first (Lead) and after each (Gaps).
struct TSearchSegment {
  int Lead = 0;
  std::vector<QString> Pieces;
  std::vector<int> Gaps;
};

TSearchSegment ParseSegment(const QString& Segment) {
  TSearchSegment parsed;
  QString piece;
  for (QChar c : Segment) {
    if (c != '_') {
      piece += c;
    } else if (!piece.isEmpty()) {
      parsed.Pieces.push_back(piece);
      parsed.Gaps.push_back(1);
      piece.clear();
    } else if (parsed.Pieces.empty()) {
      ++parsed.Lead;
    } else {
      ++parsed.Gaps.back();
    }
  }
  if (!piece.isEmpty()) {
    parsed.Pieces.push_back(piece);
    parsed.Gaps.push_back(0);
  }
  return parsed;
}

// Where Piece occurs in Text under the collator: start -> matched length, overlaps included.
std::map<int, int> PieceMatches(const icu::UnicodeString& Text, const QString& Piece,
                                icu::RuleBasedCollator* Collator) {
  std::map<int, int> found;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringSearch search(Unicode(Piece), Text, Collator, nullptr, status);
  // Each search starts one character after the last match, so overlapping matches count. A
  // start inside a contraction ("ny") may find the match before it again: it is passed over.
  for (int32_t from = 0; U_SUCCESS(status) && from < Text.length(); ++from) {
    const int32_t at = search.following(from, status);
    if (U_FAILURE(status) || at == USEARCH_DONE) break;
    if (at < from) continue;
    found.emplace(at, search.getMatchedLength());
    from = at;
  }
  return found;
}

}  // namespace

std::vector<TTextMatch> FindSearchedText(const QString& Text, const QString& Searched) {
  std::vector<TTextMatch> matches;
  icu::RuleBasedCollator* collator = SearchCollator();
  if (!collator || Text.isEmpty()) return matches;
  const icu::UnicodeString text = Unicode(Text);
  // Each part between "%" is marked where it matches as a whole: its pieces one after the
  // other with exactly one character for each "_". A part of "_" alone would match anywhere
  // and marks nothing.
  for (const QString& segment : Searched.split('%', Qt::SkipEmptyParts)) {
    const TSearchSegment parsed = ParseSegment(segment);
    if (parsed.Pieces.empty()) continue;
    std::vector<std::map<int, int>> found;
    for (const QString& piece : parsed.Pieces) found.push_back(PieceMatches(text, piece, collator));
    for (const auto& [start, length] : found.front()) {
      int end = start + length + parsed.Gaps.front();
      bool whole = true;
      for (size_t i = 1; whole && i < found.size(); ++i) {
        auto next = found[i].find(end);
        whole = next != found[i].end();
        if (whole) end += next->second + parsed.Gaps[i];
      }
      if (whole && start >= parsed.Lead && end <= Text.size())
        matches.push_back({start - parsed.Lead, end - start + parsed.Lead});
    }
  }
  std::sort(matches.begin(), matches.end(),
            [](const TTextMatch& a, const TTextMatch& b) { return a.Start < b.Start; });
  // Overlapping or touching matches become one mark.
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
