// The lexicon's content: the source format, and the rules every entry must keep (count,
// unique headwords and topics, lengths, code page, references that resolve, house style
// as data/lexicon/README.md writes it down).
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "LexiconSource.h"
#include "TempDir.h"
#include "qwText.h"

namespace lapora {
namespace {

// The parser reads only the .txt files of the directory, takes each "** " line as a headword, and
// keeps blank-line paragraph breaks inside a description while turning CRLF into LF and dropping
// the trailing blank lines.
TEST(LexiconSource, ParsesEntriesAndKeepsInnerLineBreaks) {
  brindex::testing::TempDir dir;
  std::ofstream(dir / "a.txt") << "# comment\n\n** első\n\nEgy sor.\r\n\nMásik bekezdés.\n\n"
                                  "** második\nLeírás.\n";
  std::ofstream(dir / "b.md") << "not an entry file";
  std::vector<LexiconEntry> entries = ReadLexiconDirectory(dir.Path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Headword, u"első");
  EXPECT_EQ(entries[0].Description, u"Egy sor.\n\nMásik bekezdés.");
  EXPECT_EQ(entries[0].Source, "a.txt:3");
  EXPECT_EQ(entries[1].Description, u"Leírás.");

  // Text before the first heading in any one file makes the whole directory read throw, not only
  // that file's entries.
  std::ofstream(dir / "c.txt") << "stray text\n** x\ny\n";
  EXPECT_THROW(ReadLexiconDirectory(dir.Path()), LexiconFormatError);
}

// Buffer of three units per input unit plus one, because full case folding can turn one UTF-16
// unit into up to three; on any ICU error the result is empty rather than partial.
std::u16string Folded(const std::u16string& text) {
  std::u16string out(text.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

TEST(LexiconContent, HasEveryEntry) {
  // Pinned count: adding or removing an entry means changing this number too.
  EXPECT_EQ(ReadLexiconDirectory(LEXICON_DIR).size(), 1525u);
}

TEST(LexiconContent, EveryEntryKeepsTheRules) {
  std::vector<LexiconEntry> entries = ReadLexiconDirectory(LEXICON_DIR);
  std::map<std::u16string, std::string> seen;
  for (const LexiconEntry& entry : entries) {
    SCOPED_TRACE(entry.Source);
    EXPECT_FALSE(entry.Headword.empty());
    // Lengths are counted in UTF-16 code units, not characters or bytes.
    EXPECT_LE(entry.Headword.size(), 250u);
    EXPECT_GE(entry.Description.size(), 150u);
    EXPECT_LE(entry.Description.size(), 2000u);
    for (const std::u16string& text : {entry.Headword, entry.Description}) {
      // A character outside code page 1250 does not survive the round trip, so the text comes back
      // different.
      EXPECT_EQ(brindex::CodePageToUtf16(brindex::Utf16ToCodePage(text, 1250), 1250), text)
          << "not in code page 1250: " << brindex::Utf16ToUtf8(text).substr(0, 60);
    }
    // Keyed by the case-folded headword, so "Aldina" and "aldina" collide; the map keeps the first
    // entry's source for the message.
    auto [previous, fresh] = seen.emplace(Folded(entry.Headword), entry.Source);
    EXPECT_TRUE(fresh) << "headword repeats the one at " << previous->second;
  }
}

// The headword without a trailing gloss: "ősnyomtatvány (inkunábulum)" -> "ősnyomtatvány".
// References may name an entry either way.
std::u16string WithoutGloss(const std::u16string& headword) {
  // rfind takes the last " (", so "a (b) (c)" loses only "(c)"; a headword that opens with " (" or
  // has no " (" before its closing parenthesis is kept whole.
  if (headword.empty() || headword.back() != u')') return headword;
  size_t open = headword.rfind(u" (");
  return open == std::u16string::npos || open == 0 ? headword : headword.substr(0, open);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains its own pattern is
  // not rescanned and cannot loop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The two keys under which one topic must not appear twice: the words of the headword
// (without its gloss and quotation marks, case folded, known variant spellings unified)
// in sorted order, so that "Manutius, Aldus" meets "Aldus Manutius"; and the same text
// with every separator removed, so that "árva sor" meets "árvasor".
std::pair<std::string, std::string> TopicKeys(const std::u16string& headword) {
  // Variants are replaced after folding, so every pattern in the table is lower case; "-" and ","
  // become spaces so that they split words.
  std::string text = brindex::Utf16ToUtf8(Folded(WithoutGloss(headword)));
  static const std::pair<const char*, const char*> kVariants[] = {{"„", ""},
                                                                  {"”", ""},
                                                                  {"szenczi", "szenci"},
                                                                  {"gravűr", "gravür"},
                                                                  {"graduale", "graduále"},
                                                                  {"kollácion", "kollacion"},
                                                                  {"gesner", "gessner"},
                                                                  {"klimó", "klimo"},
                                                                  {"-", " "},
                                                                  {",", " "}};
  for (const auto& [from, to] : kVariants) ReplaceAll(text, from, to);
  std::vector<std::string> words;
  std::string joined;
  // Splits on single spaces; the empty pieces that runs of spaces leave (", " becomes two spaces)
  // are skipped by the end > at test.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Example: "Manutius, Aldus" folds to "manutius  aldus", splits to {manutius, aldus} and sorts
  // to "aldus manutius", the same key as "Aldus Manutius".
  std::sort(words.begin(), words.end());
  std::string sorted;
  for (const std::string& word : words) {
    sorted += (sorted.empty() ? "" : " ") + word;
  }
  // Built from the text after replacement, so dashes and commas are gone too: "árva sor" and
  // "árvasor" both give "árvasor".
  for (char c : text) {
    if (c != ' ') joined += c;
  }
  return {sorted, joined};
}

// The reference lists of a description: each "ld. " up to its closing parenthesis.
std::vector<std::string> ReferenceLists(const std::string& description) {
  std::vector<std::string> lists;
  for (size_t at = description.find("ld. "); at != std::string::npos;
       at = description.find("ld. ", at + 1)) {
    // Skips a match that continues a word, as "fold. " does; only the byte before is checked.
    if (at > 0 && std::isalpha(static_cast<unsigned char>(description[at - 1]))) continue;
    size_t start = at + 4, end = start;
    for (int depth = 0; end < description.size(); ++end) {
      char c = description[end];
      if (c == '(') ++depth;
      // depth counts nested parentheses: in "aldina (ld. nyolcadrét))" the first ")" takes depth
      // from 1 to 0 and the second ends the list; the nested "ld. " is then found again by the
      // outer loop and gives its own list.
      if (c == ')' && depth-- == 0) break;
      if (c == '\n') break;
    }
    lists.push_back(description.substr(start, end - start));
  }
  return lists;
}

// The names of a reference list: separated by "; " when the list has a semicolon, else by
// ", " - unless the whole list is one name that contains a comma ("Blaeu, Willem Janszoon").
std::vector<std::string> ReferencedNames(const std::string& list,
                                         const std::function<bool(const std::string&)>& isName) {
  // The whole list is tried as one name only when it has no semicolon, so "Manutius, Aldus" stays
  // whole while "Manutius, Aldus, aldina" is not a name and splits into three.
  if (list.find(';') == std::string::npos && isName(list)) return {list};
  const std::string separator = list.find(';') != std::string::npos ? ";" : ",";
  std::vector<std::string> names;
  // Using <= keeps the piece after the last separator, so a trailing separator yields one empty
  // name.
  for (size_t from = 0; from <= list.size();) {
    size_t next = list.find(separator, from);
    if (next == std::string::npos) next = list.size();
    std::string name = list.substr(from, next - from);
    // Trimming removes the space that follows each separator.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
    from = next + 1;
  }
  return names;
}

TEST(LexiconRules, TopicKeysAndReferenceNames) {
  EXPECT_EQ(TopicKeys(u"Manutius, Aldus").first, TopicKeys(u"Aldus Manutius").first);
  EXPECT_EQ(TopicKeys(u"Bry, Theodor de").first, TopicKeys(u"De Bry, Theodor").first);
  EXPECT_EQ(TopicKeys(u"„Olcsó Könyvtár”"), TopicKeys(u"Olcsó Könyvtár"));
  EXPECT_EQ(TopicKeys(u"szignatúra (ívjelzés)"), TopicKeys(u"szignatúra"));
  EXPECT_EQ(TopicKeys(u"Szenczi Molnár Albert"), TopicKeys(u"Szenci Molnár Albert"));
  EXPECT_EQ(TopicKeys(u"árvasor").second, TopicKeys(u"árva sor").second);
  EXPECT_NE(TopicKeys(u"Klimó György"), TopicKeys(u"Klimo Könyvtár"));

  using Strings = std::vector<std::string>;
  EXPECT_EQ(ReferenceLists("Szöveg (ld. kolofon, ív). Más (ld. aldina (ld. nyolcadrét))."),
            (Strings{"kolofon, ív", "aldina (ld. nyolcadrét)", "nyolcadrét"}));
  EXPECT_TRUE(ReferenceLists("A fold. nem utal").empty());
  auto isName = [](const std::string& name) {
    return name == "Manutius, Aldus" || name == "aldina" || name == "kolofon";
  };
  EXPECT_EQ(ReferencedNames("Manutius, Aldus", isName), (Strings{"Manutius, Aldus"}));
  EXPECT_EQ(ReferencedNames("Manutius, Aldus; aldina", isName),
            (Strings{"Manutius, Aldus", "aldina"}));
  EXPECT_EQ(ReferencedNames("Manutius, Aldus, aldina", isName),
            (Strings{"Manutius", "Aldus", "aldina"}));
  EXPECT_EQ(ReferencedNames("kolofon, aldina", isName), (Strings{"kolofon", "aldina"}));
}

TEST(LexiconContent, EachTopicHasOneHeadword) {
  std::vector<LexiconEntry> entries = ReadLexiconDirectory(LEXICON_DIR);
  std::map<std::string, std::string> sorted, joined;
  std::map<std::u16string, std::string> names;
  for (const LexiconEntry& entry : entries) {
    SCOPED_TRACE(entry.Source + " " + brindex::Utf16ToUtf8(entry.Headword));
    auto [sortedKey, joinedKey] = TopicKeys(entry.Headword);
    // The first entry with a key keeps its source in the map; a later one is reported against it.
    auto [bySorted, freshSorted] = sorted.emplace(sortedKey, entry.Source);
    EXPECT_TRUE(freshSorted) << "same topic as the headword at " << bySorted->second;
    auto [byJoined, freshJoined] = joined.emplace(joinedKey, entry.Source);
    // A joined-key clash is allowed only when the sorted key already clashed with the same earlier
    // entry, so one pair of headwords is reported once, not twice.
    EXPECT_TRUE(freshJoined || byJoined->second == bySorted->second)
        << "same topic as the headword at " << byJoined->second;
    // A headword without its gloss is a name references use: it must be one entry's.
    auto [byName, freshName] = names.emplace(Folded(WithoutGloss(entry.Headword)), entry.Source);
    // Stricter than the headword check: "szignatúra" and "szignatúra (ívjelzés)" clash here
    // because references may use either form.
    EXPECT_TRUE(freshName) << "gloss-less headword repeats the one at " << byName->second;
  }
}

TEST(LexiconContent, EveryReferenceResolvesToAnotherEntry) {
  std::vector<LexiconEntry> entries = ReadLexiconDirectory(LEXICON_DIR);
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each entry is reachable by its full folded headword and by the form without gloss; emplace
    // keeps the first entry on a clash, which the topic test reports.
    byName.emplace(brindex::Utf16ToUtf8(Folded(entries[i].Headword)), i);
    byName.emplace(brindex::Utf16ToUtf8(Folded(WithoutGloss(entries[i].Headword))), i);
  }
  auto key = [](const std::string& name) {
    return brindex::Utf16ToUtf8(Folded(brindex::Utf8ToUtf16(name)));
  };
  size_t references = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].Source + " " + brindex::Utf16ToUtf8(entries[i].Headword));
    for (const std::string& list : ReferenceLists(brindex::Utf16ToUtf8(entries[i].Description))) {
      // The callback lets ReferencedNames keep a comma-holding list whole when that whole list
      // names an entry.
      for (const std::string& name : ReferencedNames(list, [&](const std::string& candidate) {
             return byName.count(key(candidate)) > 0;
           })) {
        ++references;
        auto target = byName.find(key(name));
        if (target == byName.end()) {
          ADD_FAILURE() << "reference to no entry: \"" << name
                        << "\" (names with a comma need semicolons between the names)";
        } else {
          EXPECT_NE(target->second, i) << "the entry refers to itself: " << name;
        }
      }
    }
  }
  // More references than entries shows the list and name parsing found references at all.
  EXPECT_GT(references, entries.size()) << "references are parsed at all";
}

// An ICU regular expression (std::regex is avoided: libstdc++'s trips -Werror under the
// sanitizers).
std::unique_ptr<icu::RegexPattern> Pattern(const char* expression) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, status));
  EXPECT_TRUE(U_SUCCESS(status)) << expression;
  // A pattern that fails to compile records a nonfatal failure and yields null, which the ASSERT
  // in the entry loop then stops on.
  return U_SUCCESS(status) ? std::move(pattern) : nullptr;
}

bool Contains(const icu::RegexPattern& pattern, const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // Read-only alias of the string's units, so the text is not copied; the string outlives the
  // matcher inside this function.
  icu::UnicodeString subject(false, text.data(), static_cast<int32_t>(text.size()));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
  return U_SUCCESS(status) && matcher->find(status);
}

TEST(LexiconContent, KeepsTheHouseStyle) {
  struct Rule {
    const char* expression;
    const char* rule;
    bool inHeadword, inDescription;
  };
  const Rule rules[] = {
      {R"(\([^()]*([0-9]{3,4}( körül)? ?–|megh\. [0-9]))", "no life dates in a headword", true,
       false},
      {R"(Kr\. [eu]\.)", "eras as i. e. and i. sz.", true, true},
      {R"((^|[ (])[Aa] i\. (e|sz)\.)", "\"az\" before i. e. and i. sz.", true, true},
      {R"(")", "quotations in „…”, not in straight quotes", true, true},
      {R"((^|[ (])'[^'\n]{1,60}'([ ).,;:]|$))", "glosses in ’…’, not in straight quotes", true,
       true},
      {R"(kb\. [0-9]{3,4} ?(–|\)))", "approximate years as \"1450 körül\", not \"kb.\"", true,
       true},
      {R"(körül–)", "spaces around the dash after \"körül\"", true, true},
      {R"(Szenczi|heliogravűr|fotogravűr|graduale|antifonale|[Kk]ollácion|árvasor|Gesner |Franklin-Társulat|Klimo György|Budai Krónika|ottó-kori)",
       "the standard spelling of the name or term", true, true},
  };
  std::vector<std::pair<std::unique_ptr<icu::RegexPattern>, const Rule*>> compiled;
  for (const Rule& rule : rules) compiled.emplace_back(Pattern(rule.expression), &rule);
  std::unique_ptr<icu::RegexPattern> lifeDates = Pattern(R"(\([0-9]{3,4}( körül)? ?– ?[0-9]{3,4})");
  ASSERT_TRUE(lifeDates);

  for (const LexiconEntry& entry : ReadLexiconDirectory(LEXICON_DIR)) {
    SCOPED_TRACE(entry.Source + " " + brindex::Utf16ToUtf8(entry.Headword));
    for (const auto& [pattern, rule] : compiled) {
      ASSERT_TRUE(pattern);
      if (rule->inHeadword) {
        EXPECT_FALSE(Contains(*pattern, entry.Headword)) << rule->rule;
      }
      if (rule->inDescription) {
        EXPECT_FALSE(Contains(*pattern, entry.Description)) << rule->rule;
      }
    }
    // An inverted person's name ("Bodoni, Giambattista"): life dates open the description.
    const std::u16string& headword = entry.Headword;
    // An inverted person's name is taken to be a headword with ", " that starts with a capital;
    // descriptions that already open with "(" are skipped.
    if (headword.find(u", ") != std::u16string::npos && u_isupper(headword[0]) &&
        entry.Description.rfind(u"(", 0) != 0) {
      // Without ". " the whole description counts as its first sentence; life dates found there
      // but not at its start are reported.
      std::u16string firstSentence = entry.Description.substr(0, entry.Description.find(u". "));
      EXPECT_FALSE(Contains(*lifeDates, firstSentence)) << "life dates open the description";
    }
  }
}

}  // namespace
}  // namespace lapora
