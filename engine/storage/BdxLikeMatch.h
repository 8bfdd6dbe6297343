// LIKE pattern matching: the pattern is read as literal runs, single-character and
// any-run wildcards; literal runs are compared with the value under a collation that the
// caller supplies, so the same matcher serves code-page and UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brindex {

// A pattern character that is not set (the default escape).
constexpr int32_t kNoPatternChar = -1;

template <class Char>
class TBdxLikePattern {
 public:
  enum class Kind { One, Many, Run };
  struct Token {
    Kind kind;
    std::basic_string<Char> run;  // Run only
  };

  // Reads Pattern left to right: One, then Many, then Escape are special, in this order.
  // The character after Escape starts a literal run; a run extends to the next special
  // character. An Escape at the very end stands for itself.
  TBdxLikePattern(std::basic_string_view<Char> Pattern, int32_t Escape, int32_t Many, int32_t One) {
    auto code = [](Char c) {
      return static_cast<int32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    };
    size_t i = 0;
    while (i < Pattern.size()) {
      int32_t c = code(Pattern[i]);
      if (c == One) {
        FTokens.push_back({Kind::One, {}});
        ++i;
        continue;
      }
      if (c == Many) {
        FTokens.push_back({Kind::Many, {}});
        ++i;
        continue;
      }
      std::basic_string<Char> run;
      if (c == Escape && i + 1 < Pattern.size()) {
        run += Pattern[i + 1];
        i += 2;
      }
      while (i < Pattern.size()) {
        int32_t d = code(Pattern[i]);
        if (d == One || d == Many || (d == Escape && i + 1 < Pattern.size())) break;
        run += Pattern[i++];
      }
      FTokens.push_back({Kind::Run, std::move(run)});
    }
  }

  const std::vector<Token>& Tokens() const { return FTokens; }

  // True when Value matches. RunEqual(Position, TokenIndex) tells whether the run of
  // token TokenIndex equals the value's characters from Position on (enough are left).
  template <class RunEqual>
  bool Matches(size_t ValueLength, RunEqual&& Equal) const {
    auto everyPosition = [](size_t From, size_t, size_t) { return From; };
    return Match(0, 0, ValueLength, Equal, everyPosition) == Result::Match;
  }
  // The same, where NextStart(From, Last, TokenIndex) gives the first position from From
  // to Last at which the run of token TokenIndex may start (a quick scan that skips
  // positions RunEqual would reject), or a position after Last when there is none.
  template <class RunEqual, class NextStart>
  bool Matches(size_t ValueLength, RunEqual&& Equal, NextStart&& Next) const {
    return Match(0, 0, ValueLength, Equal, Next) == Result::Match;
  }

 private:
  // Abort: a Many found no position for the rest of the pattern; an earlier Many that
  // takes more characters only leaves fewer positions, so nothing can match.
  enum class Result { NoMatch, Match, Abort };

  template <class RunEqual, class NextStart>
  Result Match(size_t token, size_t position, size_t length, RunEqual& equal,
               NextStart& next) const {
    while (token < FTokens.size()) {
      const Token& t = FTokens[token];
      switch (t.kind) {
        case Kind::One:
          if (position >= length) return Result::NoMatch;
          ++position;
          break;
        case Kind::Run:
          if (length - position < t.run.size() || !equal(position, token)) return Result::NoMatch;
          position += t.run.size();
          break;
        case Kind::Many:
          if (token + 1 == FTokens.size()) return Result::Match;
          // The rest is tried from the current position to the last character, shortest
          // first; never at the end of the value.
          if (FTokens[token + 1].kind == Kind::Run) {
            // The common case: test the run in place and go deeper only where it fits.
            const size_t runLength = FTokens[token + 1].run.size();
            if (position >= length || length - position < runLength) return Result::Abort;
            const size_t last = length - runLength;
            for (size_t start = next(position, last, token + 1); start <= last;
                 start = next(start + 1, last, token + 1)) {
              if (!equal(start, token + 1)) continue;
              Result r = Match(token + 2, start + runLength, length, equal, next);
              if (r != Result::NoMatch) return r;
            }
            return Result::Abort;
          }
          for (size_t start = position; start < length; ++start) {
            Result r = Match(token + 1, start, length, equal, next);
            if (r != Result::NoMatch) return r;
          }
          return Result::Abort;
      }
      ++token;
    }
    return position == length ? Result::Match : Result::NoMatch;
  }

  std::vector<Token> FTokens;
};

}  // namespace brindex
