// How the lexicon compares and finds text: the Hungarian collation of the lexicon's columns,
// which ignores letter case but not accents. The headword list is in this order, and a search
// matches by it, so finding a headword by its start and marking what a search found use it too.
#pragma once

#include <QString>
#include <vector>

namespace lapora {

// -1, 0 or 1 as the lexicon's collation orders A and B. The collation compares the letters
// first and their accents only between texts of the same letters, so the list is also in
// the order of the comparison that ignores accents (Accents false).
int CompareHeadwords(const QString& A, const QString& B, bool Accents = true);

// Whether Text starts with Prefix under the lexicon's collation ("Könyv" starts with "kö",
// not with "ko"), or with accents ignored (Accents false: also with "ko").
bool StartsWithHeadword(const QString& Text, const QString& Prefix, bool Accents = true);

// A stretch of a text: the position and length of one match.
struct TTextMatch {
  int Start = 0;
  int Length = 0;
};

// The places in Text that a search for Searched matched, in text order and without overlaps.
// Each part of Searched between its "%" wildcards (any text) is found wherever it matches as
// a whole, each "_" standing for exactly one character ("k_nyv" marks "könyv" and "konyv",
// not every "k"); a part made only of "_" marks nothing.
std::vector<TTextMatch> FindSearchedText(const QString& Text, const QString& Searched);

}  // namespace lapora
