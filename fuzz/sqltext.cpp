// Fuzzes the SQL parser with arbitrary text through its three entry points: statement
// lists, single expressions and single search conditions. A failure must be a parse error
// whose position lies inside the text; whatever parses must print back as text that parses
// to the same text again, and its deep copy must print the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BdxSqlParser.h"
#include "FuzzSeeds.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Input: byte 0 selects the entry point, byte 1 the scanner modes; the rest is UTF-8 text.
brindex::fuzz::Seed MakeInput(uint8_t entry, uint8_t modes, const std::string& text) {
  brindex::fuzz::Seed seed{entry, modes};
  seed.insert(seed.end(), text.begin(), text.end());
  return seed;
}

std::vector<brindex::fuzz::Seed> MakeSeeds() {
  return {
      MakeInput(0, 0,
                "Select * FROM tbl_Data WHERE CIMSZO like '%abc%' or LEIRAS like "
                "'%abc%'ORDER By CIMSZO"),
      MakeInput(0, 0, "select * from tbl_Data\norder by CIMSZO"),
      MakeInput(0, 1, "select a, ? from t x join u on x.a = u.b where b in (?, 2);"),
      MakeInput(0, 0,
                "select top 3 distinct count(*), sum(a) from t group by b having count(*) > 1 "
                "union all select * from u order by 1 desc"),
      MakeInput(0, 0,
                "insert into t (a, b) values (1, 'x'); update t set a = (select max(b) from u) "
                "where exists (select * from v); delete from t where a between 1 and 2"),
      MakeInput(0, 0,
                "create table t level 5 encryption AES password 'k' (a autoinc('x', 1) unique, "
                "b varchar(20) collate Hungarian_ci_as not null default 'y', c enum(p, q), "
                "primary key (a), foreign key (b) references u (c) on delete cascade, "
                "check (a > 0))"),
      MakeInput(0, 0,
                "alter table t add c integer, drop d, modify e wchar(3), rename f to g; create "
                "unique index i on t (a desc, b); drop index t.i; update fulltextindex t.*"),
      MakeInput(1, 2, "-a * (b + 1,5) - cast(c as double) + case when d is null then 1 end"),
      MakeInput(1, 0,
                "extract(year from date '2020-12-31') + substring(s from 2 for 3) || trim(leading "
                "'x' from s)"),
      MakeInput(2, 0,
                "(a + b) > 3 and not (c like 'x!%' escape '!' or d has 'e') or f is not null"),
      MakeInput(2, 0, "contains('w' in *, t.c) and x > all (select y from z)"),
  };
}

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// A parse error must point at a token inside the text (or just after its end).
void CheckError(const ESqlParser& Error, const TSqlParser& Parser) {
  int length = static_cast<int>(Parser.StatementText().size());
  Check(Parser.LastTokenPos() >= 1 && Parser.LastTokenPos() <= length + 1);
  Check(Error.Row() >= 1 && Error.Column() >= 1 && Error.Column() <= length + 1);
  Check(Error.Row() == Parser.LastTokenRow() && Error.Column() == Parser.LastTokenColumn());
  Check(!Error.Message().empty());
}

// Parses Text in the default modes with the entry point; returns false on a parse error
// caused by the nesting limit (printing adds parentheses around chains), aborts on others.
template <class Parse>
bool Reparse(const std::u16string& Text, Parse parse, std::u16string& Printed) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  try {
    Printed = parse(parser);
    return true;
  } catch (const ESqlNestingTooDeep&) {
    return false;
  } catch (const ESqlParser&) {
    std::abort();
  }
}

std::u16string ParseStatementList(TSqlParser& Parser) {
  std::u16string printed;
  auto command = Parser.ParseFirstStatement(nullptr);
  while (command) {
    std::u16string text = command->GetSqlText();
    Check(command->CreateCopy()->GetSqlText() == text);
    printed += text + u";\n";
    command = Parser.ParseNextStatement(nullptr);
  }
  return printed;
}

std::u16string ParseOneExpression(TSqlParser& Parser) {
  Parser.InitParsing(nullptr);
  auto expression = Parser.ParseExpression();
  Parser.ParseEnd();
  std::u16string text = expression->GetSqlText();
  Check(expression->CreateCopy()->GetSqlText() == text);
  return text;
}

std::u16string ParseOneCondition(TSqlParser& Parser) {
  auto condition = Parser.ParseCondition(nullptr);
  std::u16string text = condition->GetSqlText();
  Check(condition->CreateCopy()->GetSqlText() == text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  uint8_t entry = data[0] % 3, modes = data[1];
  std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  std::u16string (*parse)(TSqlParser&) = entry == 0   ? ParseStatementList
                                         : entry == 1 ? ParseOneExpression
                                                      : ParseOneCondition;
  TSqlParser parser;
  parser.SetStatementText(text);
  parser.SetIsOdbcCompatible(modes & 1);
  parser.SetAllowLocalFormats(modes & 2);
  parser.SetDecimalSeparator(modes & 4 ? u'.' : u',');
  std::u16string printed;
  try {
    printed = parse(parser);
  } catch (const ESqlParser& error) {
    CheckError(error, parser);
    return 0;
  }
  // The printed text is plain BrindexSQL: it parses in the default modes to itself.
  std::u16string again;
  if (Reparse(printed, parse, again)) Check(again == printed);
  return 0;
}
