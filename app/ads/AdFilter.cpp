// Parsing and evaluating filter expressions.
#include "AdFilter.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <optional>

#include "AdError.h"

namespace lapora {

namespace {

// End is appended after the last token, so Peek always has a token to look at.
enum class TTokenKind { Name, Text, Number, Operator, Open, Close, End };

struct TToken {
  TTokenKind Kind;
  QString Text;
};

// A single pass from left to right. Example: "x <= '2018.11.30' and y = 1" gives Name, Operator,
// Text, Name, Name, Operator, Number, End; "and" remains a Name for the parser to recognise.
std::vector<TToken> Scan(const QString& expression) {
  std::vector<TToken> tokens;
  qsizetype i = 0;
  const qsizetype n = expression.size();
  auto fail = [&](const QString& what) {
    // i is captured by reference, so the message gives the 1-based position at the moment of
    // failure.
    throw EAdError(QString("Filter: %1 at position %2").arg(what).arg(i + 1));
  };
  while (i < n) {
    QChar c = expression[i];
    if (c.isSpace()) {
      ++i;
    } else if (c == '(' || c == ')') {
      tokens.push_back({c == '(' ? TTokenKind::Open : TTokenKind::Close, c});
      ++i;
    } else if (c == '\'') {
      // Quoted text; a doubled quote stands for one quote inside it.
      QString text;
      ++i;
      while (true) {
        // For "'abc" the end of the text is reached with i = 4, and the message reports position
        // 5.
        if (i >= n) fail("unterminated text");
        if (expression[i] == '\'') {
          // A doubled quote adds one quote and the text goes on: 'it''s' gives it's.
          if (i + 1 < n && expression[i + 1] == '\'') {
            text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += expression[i++];
      }
      tokens.push_back({TTokenKind::Text, text});
    } else if (c == '<' || c == '>' || c == '=') {
      QString op = c;
      ++i;
      // A second character is taken for "<=", ">=" and "<>".
      if (i < n && (expression[i] == '=' || (c == '<' && expression[i] == '>'))) {
        op += expression[i++];
      }
      tokens.push_back({TTokenKind::Operator, op});
    } else if (c.isDigit() || (c == '-' && i + 1 < n && expression[i + 1].isDigit())) {
      qsizetype start = i++;
      while (i < n && expression[i].isDigit()) ++i;
      tokens.push_back({TTokenKind::Number, expression.mid(start, i - start)});
    } else if (c.isLetter() || c == '_') {
      qsizetype start = i++;
      while (i < n && (expression[i].isLetterOrNumber() || expression[i] == '_')) ++i;
      tokens.push_back({TTokenKind::Name, expression.mid(start, i - start)});
    } else {
      fail(QString("unexpected character '%1'").arg(c));
    }
  }
  tokens.push_back({TTokenKind::End, {}});
  return tokens;
}

// The numbers of a date or time text: "2018.11.30" -> 2018, 11, 30.
std::vector<int> NumberGroups(const QString& text) {
  std::vector<int> groups;
  static const QRegularExpression digits("\\d+");
  // Every run of digits counts and whatever lies between runs is ignored, so "2018-11-30" and
  // "2018.11.30" read alike.
  for (const auto& match : digits.globalMatch(text)) groups.push_back(match.captured().toInt());
  return groups;
}

std::optional<QDate> TextAsDate(const QString& text) {
  std::vector<int> g = NumberGroups(text);
  // Exactly three groups, as year, month and day; an impossible date such as 2018.02.30 gives
  // nullopt.
  if (g.size() != 3) return std::nullopt;
  QDate date(g[0], g[1], g[2]);
  return date.isValid() ? std::optional(date) : std::nullopt;
}

std::optional<QTime> TextAsTime(const QString& text) {
  std::vector<int> g = NumberGroups(text);
  if (g.size() != 2 && g.size() != 3) return std::nullopt;
  // Missing seconds count as 0: "21:05" reads as 21:05:00. An hour above 23 is invalid and gives
  // nullopt.
  QTime time(g[0], g[1], g.size() == 3 ? g[2] : 0);
  return time.isValid() ? std::optional(time) : std::nullopt;
}

// A time of day written as text: QMYSQL returns TIME columns as "hh:mm:ss" text, since
// their range exceeds a day.
bool IsTimeText(const QVariant& value) {
  static const QRegularExpression time("^\\d{1,3}:\\d{2}(:\\d{2})?$");
  // Only values held as QString can count as time text, and hours may have up to three digits.
  return value.typeId() == QMetaType::QString && time.match(value.toString()).hasMatch();
}

bool IsNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

template <class T>
int Order(const T& a, const T& b) {
  // Uses only operator<, so it serves dates, times, doubles and ints alike.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares two values as T: each side is a T already or a text that reads as one.
template <class T>
std::optional<int> CompareAs(const QVariant& left, const QVariant& right,
                             std::optional<T> (*fromText)(const QString&)) {
  auto read = [fromText](const QVariant& value) {
    // A value already of type T is used as it is; any other value is read from its text form.
    return value.typeId() == QMetaType::fromType<T>().id() ? std::optional(value.value<T>())
                                                           : fromText(value.toString());
  };
  std::optional<T> a = read(left), b = read(right);
  if (!a || !b) return std::nullopt;
  return Order(*a, *b);
}

// Compares a field value with a value of the other side; nullopt when either is NULL or
// they cannot be compared.
std::optional<int> Compare(const QVariant& left, const QVariant& right) {
  // NULL or an invalid value on either side makes every operator fail, "<>" included.
  if (left.isNull() || right.isNull() || !left.isValid() || !right.isValid()) return std::nullopt;
  // The checks go in a fixed order: bool, date, time, number, then text. Example: a date field
  // against '2018.11.30' takes the date path.
  if (left.typeId() == QMetaType::Bool || right.typeId() == QMetaType::Bool) {
    return Order(int(left.toBool()), int(right.toBool()));
  }
  if (left.typeId() == QMetaType::QDate || right.typeId() == QMetaType::QDate) {
    return CompareAs<QDate>(left, right, TextAsDate);
  }
  if (left.typeId() == QMetaType::QTime || right.typeId() == QMetaType::QTime ||
      (IsTimeText(left) && IsTimeText(right))) {
    return CompareAs<QTime>(left, right, TextAsTime);
  }
  if (IsNumber(left) || IsNumber(right)) {
    bool okA = false, okB = false;
    // Both sides are read as doubles: field value 5 against literal '5' gives 5.0 and 5.0, order
    // 0. Text that is not a number gives nullopt.
    double a = left.toDouble(&okA), b = right.toDouble(&okB);
    if (!okA || !okB) return std::nullopt;
    return Order(a, b);
  }
  // Case-sensitive text comparison, reduced to -1, 0 or 1.
  return Order(QString::compare(left.toString(), right.toString()), 0);
}

}  // namespace

struct TAdFilter::TNode {
  // All is the root of an empty expression and passes every row.
  enum class TKind { All, And, Compare } Kind = TKind::All;
  std::unique_ptr<TNode> Left, Right;  // And
  QString Operator;                    // Compare
  struct TOperand {
    bool IsField = false;
    QString Field;
    QVariant Value;
  } A, B;

  QVariant Value(const TOperand& operand, const QSqlRecord& row) const {
    if (!operand.IsField) return operand.Value;
    int index = row.indexOf(operand.Field);
    // Fields are looked up per row. Because And stops at a false left side, a missing field on the
    // right raises an error only for rows whose left side holds.
    if (index < 0) throw EAdError(QString("Filter: field '%1' not found").arg(operand.Field));
    return row.value(index);
  }

  bool Passes(const QSqlRecord& row) const {
    switch (Kind) {
      case TKind::All:
        return true;
      case TKind::And:
        return Left->Passes(row) && Right->Passes(row);
      case TKind::Compare:
        break;
    }
    std::optional<int> order = Compare(Value(A, row), Value(B, row));
    // A comparison that cannot be made fails the row under every operator.
    if (!order) return false;
    if (Operator == "=") return *order == 0;
    if (Operator == "<>") return *order != 0;
    if (Operator == "<") return *order < 0;
    if (Operator == "<=") return *order <= 0;
    if (Operator == ">") return *order > 0;
    // Any operator not matched above is treated as ">=".
    return *order >= 0;  // ">="
  }
};

namespace {

// Recursive-descent parser: and-list := primary ("and" primary)*;
// primary := "(" and-list ")" | operand operator operand.
class TParser {
 public:
  using TNode = TAdFilter::TNode;

  explicit TParser(std::vector<TToken> tokens) : FTokens(std::move(tokens)) {}

  // "and" chains nest to the left: a and b and c becomes And(And(a, b), c).
  std::unique_ptr<TNode> Expression() {
    auto left = Primary();
    while (IsKeyword("and")) {
      ++FPos;
      auto node = std::make_unique<TNode>();
      node->Kind = TNode::TKind::And;
      node->Left = std::move(left);
      node->Right = Primary();
      left = std::move(node);
    }
    return left;
  }
  void ExpectEnd() {
    // Catches tokens left over after a complete expression, as in "a = 1 b".
    if (Peek().Kind != TTokenKind::End) Fail("unexpected '" + Peek().Text + "'");
  }

 private:
  const TToken& Peek() const { return FTokens[FPos]; }
  bool IsKeyword(const char* word) const {
    return Peek().Kind == TTokenKind::Name && Peek().Text.compare(word, Qt::CaseInsensitive) == 0;
  }
  [[noreturn]] void Fail(const QString& what) const { throw EAdError("Filter: " + what); }

  std::unique_ptr<TNode> Primary() {
    if (Peek().Kind == TTokenKind::Open) {
      ++FPos;
      auto inner = Expression();
      if (Peek().Kind != TTokenKind::Close) Fail("')' expected");
      ++FPos;
      return inner;
    }
    auto node = std::make_unique<TNode>();
    node->Kind = TNode::TKind::Compare;
    node->A = Operand();
    // Every primary that is not parenthesised must be operand, operator, operand.
    if (Peek().Kind != TTokenKind::Operator) Fail("comparison operator expected");
    node->Operator = FTokens[FPos++].Text;
    node->B = Operand();
    return node;
  }

  TNode::TOperand Operand() {
    const TToken& token = Peek();
    TNode::TOperand operand;
    switch (token.Kind) {
      case TTokenKind::Text:
        operand.Value = token.Text;
        break;
      case TTokenKind::Number:
        // A Number token holds only an optional minus and digits, so "-5" gives -5.
        operand.Value = token.Text.toLongLong();
        break;
      case TTokenKind::Name:
        // true and false ignore letter case, like every keyword.
        if (IsKeyword("true") || IsKeyword("false")) {
          operand.Value = IsKeyword("true");
        } else if (IsKeyword("and")) {
          // "and" cannot serve as an operand, so a field named "and" cannot be used in a filter.
          Fail("operand expected before 'and'");
        } else {
          operand.IsField = true;
          operand.Field = token.Text;
        }
        break;
      default:
        // Fail does not return, so the position never moves past an unusable token.
        Fail(token.Kind == TTokenKind::End ? QString("unexpected end") : "operand expected");
    }
    ++FPos;
    return operand;
  }

  std::vector<TToken> FTokens;
  size_t FPos = 0;
};

}  // namespace

TAdFilter::TAdFilter(const QString& expression) {
  // Text made only of whitespace counts as empty and passes every row.
  if (expression.trimmed().isEmpty()) {
    FRoot = std::make_unique<TNode>();
    return;
  }
  TParser parser(Scan(expression));
  FRoot = parser.Expression();
  // Without this check, trailing tokens after a valid expression would be ignored silently.
  parser.ExpectEnd();
}

TAdFilter::~TAdFilter() = default;
// Defined here, where TNode is complete, because the unique_ptr's deleter needs the full type.
TAdFilter::TAdFilter(TAdFilter&&) noexcept = default;
TAdFilter& TAdFilter::operator=(TAdFilter&&) noexcept = default;

bool TAdFilter::Passes(const QSqlRecord& row) const {
  return FRoot->Passes(row);
}

}  // namespace lapora
