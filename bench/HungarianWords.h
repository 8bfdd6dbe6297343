// Deterministic Hungarian-looking headwords and running text for the benchmarks: syllables
// with accented vowels and the language's digraphs, in mixed letter case.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace brindex::bench {

inline std::u16string HungarianWord(std::mt19937& random) {
  static const char16_t* const onsets[] = {u"k", u"t", u"sz", u"cs", u"gy", u"ny", u"zs", u"l",
                                           u"m", u"b", u"v",  u"r",  u"p",  u"h",  u"d",  u"f"};
  static const char16_t* const vowels[] = {u"a", u"á", u"e", u"é", u"i", u"í", u"o",
                                           u"ó", u"ö", u"ő", u"u", u"ú", u"ü", u"ű"};
  static const char16_t* const codas[] = {u"", u"", u"n", u"t", u"s", u"l", u"r", u"k", u"ly"};
  std::u16string word;
  int syllables = 2 + static_cast<int>(random() % 3);
  for (int i = 0; i < syllables; ++i) {
    word += onsets[random() % 16];
    word += vowels[random() % 14];
    word += codas[random() % 9];
  }
  if (random() % 5 == 0) word[0] = static_cast<char16_t>(word[0] - 32);  // capital
  return word;
}

// Headwords: one or two words.
inline std::vector<std::u16string> HungarianHeadwords(size_t count, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::vector<std::u16string> words;
  words.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::u16string word = HungarianWord(random);
    if (random() % 4 == 0) {
      word += u' ';
      word += HungarianWord(random);
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Running text of at least Size characters, words separated by spaces and punctuation.
inline std::u16string HungarianText(size_t size, unsigned seed = 2) {
  std::mt19937 random(seed);
  std::u16string text;
  while (text.size() < size) {
    text += HungarianWord(random);
    text += random() % 9 == 0 ? u", " : u" ";
  }
  text.resize(size);
  return text;
}

}  // namespace brindex::bench
