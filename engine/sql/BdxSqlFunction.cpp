// Copies and text output of function nodes, CASE and column definitions.
#include "BdxSqlFunction.h"

namespace brindex {

// --- column definition ---

TBdxSqlColumnDefinition::TBdxSqlColumnDefinition(const TBdxSqlColumnDefinition& Other)
    : FColumnName(Other.FColumnName),
      FSqlType(Other.FSqlType),
      FSize(Other.FSize),
      FPrecision(Other.FPrecision),
      FStringParam(Other.FStringParam),
      FMayBeNull(Other.FMayBeNull),
      FExpression(CopyOwned(Other.FExpression)),
      FExpressionIsDefault(Other.FExpressionIsDefault) {}

// The copy comes from the copy constructor, which copies every field and gives the copy its own
// expression through CopyOwned, since a unique_ptr cannot be shared between two definitions.
std::unique_ptr<TBdxSqlColumnDefinition> TBdxSqlColumnDefinition::CreateCopy() const {
  return std::make_unique<TBdxSqlColumnDefinition>(*this);
}

// Builds the type name, then adds what each type needs. For example, VARCHAR with FSize 20,
// collation x and FMayBeNull false gives the name, "(20)", " COLLATE x" and " NOT NULL". A DOUBLE
// of precision 4 is written without parentheses, as is a TIME of precision 0.
std::u16string TBdxSqlColumnDefinition::GetTypeText() const {
  std::u16string text = GetSqlTypeName(FSqlType);
  switch (FSqlType) {
    case sqlDouble:
      if (FPrecision != 4) text += InParentheses(DecimalText(FPrecision));
      break;
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      text += InParentheses(DecimalText(FSize));
      if (!FStringParam.empty()) text += u" COLLATE " + FStringParam;
      break;
    case sqlTime:
      if (FPrecision != 0) text += InParentheses(DecimalText(FPrecision));
      break;
    case sqlAutoInc:
      text += u"(";
      // The optional string parameter of AUTOINC is written quoted, before the precision and
      // separated from it by a comma.
      if (!FStringParam.empty()) text += QuoteSqlString(FStringParam) + u", ";
      text += DecimalText(FPrecision) + u")";
      // For AUTOINC, FMayBeNull carries the UNIQUE flag instead of nullability. That is why this
      // case returns here and never gets the NOT NULL suffix added below.
      if (FMayBeNull) text += u" UNIQUE";
      return text;
    case sqlLink:
    case sqlRelation:
      text += InParentheses(QuoteSqlName(FStringParam));
      break;
    case sqlEnum:
      // The stored enumeration list is split at its commas and joined again as quoted SQL names,
      // so each value is quoted on its own.
      text += InParentheses(JoinSqlNames(SplitAtCommas(FStringParam)));
      break;
    default:
      break;
  }
  // Every type except AUTOINC reaches this line, so a non-nullable column of any of them ends in
  // NOT NULL.
  if (!FMayBeNull) text += u" NOT NULL";
  return text;
}

std::u16string TBdxSqlColumnDefinition::GetSqlText() const {
  std::u16string text = QuoteSqlName(FColumnName) + u" " + GetTypeText();
  // FExpressionIsDefault picks the keyword. A calculated column (false) is written with SET, a
  // default value with DEFAULT.
  if (FExpression)
    text += (FExpressionIsDefault ? u" DEFAULT " : u" SET ") + FExpression->GetSqlText();
  return text;
}

// --- functions ---

TBdxFunction::TBdxFunction(const TBdxFunction& Other)
    : TBdxSqlNode(Other),
      FRaise(Other.FRaise),
      FDecimalChar(Other.FDecimalChar),
      FArgumentList(CopyOwnedList(Other.FArgumentList)),
      FResultType(Other.FResultType) {}

TBdxFunction::~TBdxFunction() = default;

// Two nodes are equal when they have the same dynamic class and print the same SQL text. Fields
// that GetSqlText does not print, such as FRaise or FDecimalChar, play no part in the comparison.
bool TBdxFunction::IsSyntacticallyEqual(const TBdxFunction& Other) const {
  return typeid(*this) == typeid(Other) && GetSqlText() == Other.GetSqlText();
}

// Pre-order walk: the visitor sees the function node before any of its arguments.
void TBdxFunction::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwnedList(FArgumentList, Visitor);
}

void TBdxFunction::AddArgument(std::unique_ptr<TBdxExpression> Argument) {
  FArgumentList.push_back(std::move(Argument));
}

// Out-of-range indexes give null instead of failing. ArgumentText relies on this to print an
// absent argument as empty text.
TBdxExpression* TBdxFunction::GetArgument(int Index) const {
  if (Index < 0 || Index >= ArgumentCount()) return nullptr;
  return FArgumentList[static_cast<size_t>(Index)].get();
}

// Arguments are searched recursively, so a plain function around an aggregate, such as ABS over
// SUM, also counts as aggregated.
bool TBdxFunction::IsAggregated() const {
  if (GetIsAggregation()) return true;
  for (const auto& argument : FArgumentList) {
    if (argument && argument->IsAggregated()) return true;
  }
  return false;
}

std::u16string TBdxFunction::ArgumentText(int Index) const {
  TBdxExpression* argument = GetArgument(Index);
  return argument ? argument->GetSqlText() : std::u16string();
}

// EXTRACT, SUBSTRING and TRIM are written in their keyword forms. Every other function, COUNT
// included, falls through to the table name followed by its comma-separated arguments.
std::u16string TSqlStdFunction::GetSqlText() const {
  switch (FSqlFunction) {
    case sftExtractYear:
    case sftExtractMonth:
    case sftExtractDay:
    case sftExtractWeekDay:
    case sftExtractWeekDayName:
    case sftExtractHour:
    case sftExtractMillisecond:
    case sftExtractMinute:
    case sftExtractSecond:
    case sftExtractWeek:
      return u"EXTRACT(" + std::u16string(ExtractPartName(FSqlFunction)) + u" FROM " +
             ArgumentText(0) + u")";
    case sftSubString: {
      std::u16string text = u"SUBSTRING(" + ArgumentText(0) + u" FROM " + ArgumentText(1);
      if (ArgumentCount() > 2) text += u" FOR " + ArgumentText(2);
      return text + u")";
    }
    case sftTrim:
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing: {
      std::u16string text = u"TRIM(";
      if (FSqlFunction == sftTrimLeading) text += u"LEADING ";
      if (FSqlFunction == sftTrimTrailing) text += u"TRAILING ";
      // A characters argument makes the text explicit. Plain TRIM and TRIM BOTH gain "BOTH ", and
      // every variant gains the characters followed by a space.
      if (ArgumentCount() > 1) {
        if (FSqlFunction == sftTrim || FSqlFunction == sftTrimBoth) text += u"BOTH ";
        text += ArgumentText(1) + u" ";
      }
      // "TRIM(" is 5 characters long, so anything longer means a LEADING, TRAILING or BOTH
      // keyword, or a character list, was written, and FROM must follow. A one-argument TRIM or
      // TRIM BOTH gives "TRIM(x)", while TRIM LEADING gives "TRIM(LEADING FROM x)".
      if (text.size() > 5) text += u"FROM ";
      return text + ArgumentText(0) + u")";
    }
    case sftCount:
      // A COUNT whose single argument prints as 1 is written as COUNT(*).
      if (ArgumentCount() == 1 && ArgumentText(0) == u"1") return u"COUNT(*)";
      break;
    default:
      break;
  }
  int entry = FindFunction(FSqlFunction);
  // A function missing from the table prints with an empty name.
  std::u16string text = entry >= 0 ? std::u16string(GetFunctionEntry(entry).Name) : u"";
  // A function without arguments prints as its bare name, with no parentheses.
  if (FArgumentList.empty()) return text;
  std::vector<std::u16string> arguments;
  for (int i = 0; i < ArgumentCount(); ++i) arguments.push_back(ArgumentText(i));
  return text + InParentheses(JoinSqlTexts(arguments, u", "));
}

std::unique_ptr<TBdxFunction> TSqlStdFunction::CreateCopy() const {
  return std::make_unique<TSqlStdFunction>(*this);
}

TSqlCastFunction::TSqlCastFunction(const TSqlCastFunction& Other)
    : TSqlStdFunction(Other),
      FTargetType(CopyOwned(Other.FTargetType)),
      FReverseConversion(Other.FReverseConversion) {}

// The target is printed with GetTypeText, so a non-nullable target type also shows its NOT NULL.
std::u16string TSqlCastFunction::GetSqlText() const {
  return u"CAST(" + ArgumentText(0) + u" AS " + (FTargetType ? FTargetType->GetTypeText() : u"") +
         u")";
}

std::unique_ptr<TBdxFunction> TSqlCastFunction::CreateCopy() const {
  return std::make_unique<TSqlCastFunction>(*this);
}

std::u16string TSqlCurrentRecordIdFunction::GetSqlText() const {
  return u"CURRENTRECORDID(" + ArgumentText(0) + u")";
}

std::unique_ptr<TBdxFunction> TSqlCurrentRecordIdFunction::CreateCopy() const {
  return std::make_unique<TSqlCurrentRecordIdFunction>(*this);
}

// --- CASE ---

TBdxSqlCaseOperation::TBdxSqlCaseOperation(const TBdxSqlCaseOperation& Other)
    : TBdxFactor(Other),
      FWhenConditions(CopyOwnedList(Other.FWhenConditions)),
      FThenExpressions(CopyOwnedList(Other.FThenExpressions)) {}

// Aggregation is judged from the THEN and ELSE expressions only. The WHEN conditions are not
// looked at.
bool TBdxSqlCaseOperation::GetIsAggregated() const {
  for (const auto& then : FThenExpressions) {
    if (then && then->IsAggregated()) return true;
  }
  return false;
}

std::u16string TBdxSqlCaseOperation::GetSqlText() const {
  // SignText comes first. Every THEN expression whose index has a matching WHEN is written as a
  // WHEN/THEN pair, and a THEN expression beyond the last WHEN is written as ELSE.
  std::u16string text = SignText() + u"CASE";
  for (size_t i = 0; i < FThenExpressions.size(); ++i) {
    if (i < FWhenConditions.size()) {
      text += u" WHEN " + FWhenConditions[i]->GetSqlText() + u" THEN ";
    } else {
      text += u" ELSE ";
    }
    text += FThenExpressions[i]->GetSqlText();
  }
  return text + u" END";
}

std::unique_ptr<TBdxFactor> TBdxSqlCaseOperation::CreateCopy() const {
  return std::make_unique<TBdxSqlCaseOperation>(*this);
}

// WHEN i is visited right before THEN i, so the visitor meets the branches in source order, with
// the ELSE last.
void TBdxSqlCaseOperation::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (size_t i = 0; i < FThenExpressions.size(); ++i) {
    if (i < FWhenConditions.size()) TraverseOwned(FWhenConditions[i], Visitor);
    TraverseOwned(FThenExpressions[i], Visitor);
  }
}

}  // namespace brindex
