// Parameters and the parameter parser.
#include "DBParams.h"

#include <cctype>

#include "DBError.h"

namespace dbframework {

void TParam::SetValue(const TVariant& Value) {
  // The value is stored and the parameter bound even for NULL, which leaves DataType at ftUnknown.
  FValue = Value;
  Bound = true;
  // A type that is already known is kept, so a later value of another kind does not change it.
  if (DataType != ftUnknown) return;
  struct Kind {
    TFieldType operator()(std::monostate) const { return ftUnknown; }
    TFieldType operator()(bool) const { return ftBoolean; }
    TFieldType operator()(int32_t) const { return ftInteger; }
    TFieldType operator()(int64_t) const { return ftLargeint; }
    TFieldType operator()(double) const { return ftFloat; }
    TFieldType operator()(TDateTime) const { return ftDateTime; }
    TFieldType operator()(const std::u16string&) const { return ftWideString; }
    TFieldType operator()(const std::string&) const { return ftString; }
    TFieldType operator()(const TBytes&) const { return ftBlob; }
  };
  // The type follows the variant's alternative, for example an int64_t value gives ftLargeint.
  DataType = std::visit(Kind{}, Value);
}

void TParam::SetAsString(const std::u16string& Value) {
  // Setting ftString first keeps SetValue from deriving ftWideString from the UTF-16 value.
  if (DataType == ftUnknown) DataType = ftString;
  SetValue(Value);
}

void TParam::SetAsInteger(int32_t Value) {
  if (DataType == ftUnknown) DataType = ftInteger;
  SetValue(Value);
}

void TParam::SetAsFloat(double Value) {
  if (DataType == ftUnknown) DataType = ftFloat;
  SetValue(Value);
}

void TParam::SetAsBoolean(bool Value) {
  if (DataType == ftUnknown) DataType = ftBoolean;
  SetValue(Value);
}

TParam& TParams::CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType) {
  // No check is made for an existing name, so duplicates are possible and FindParam returns the
  // first one. The returned reference stays valid while the vector grows, because each TParam is
  // held by its own unique_ptr.
  auto param = std::make_unique<TParam>();
  param->Name = Name;
  param->DataType = DataType;
  param->ParamType = ParamType;
  FItems.push_back(std::move(param));
  return *FItems.back();
}

TParam* TParams::FindParam(const std::string& Name) const {
  for (const auto& param : FItems) {
    // Case-insensitive only for ASCII letters, through SameName.
    if (SameName(param->Name, Name)) return param.get();
  }
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& Name) const {
  TParam* param = FindParam(Name);
  if (!param) DatabaseErrorFmt(msg::ParameterNotFound, Name);
  return *param;
}

void TParams::AssignValues(const TParams& Source) {
  for (const auto& param : FItems) {
    if (const TParam* from = Source.FindParam(param->Name)) {
      // Only a type that is still unknown is taken from Source.
      if (param->DataType == ftUnknown) param->DataType = from->DataType;
      // A source parameter that is neither bound nor holding a value leaves this value as it is,
      // but Bound is still copied as false.
      if (from->Bound || !from->IsNull()) param->SetValue(from->Value());
      param->Bound = from->Bound;
      // A source Size of 0 keeps the current Size.
      if (from->Size) param->Size = from->Size;
    }
  }
}

void TParams::Assign(const TParams& Source) {
  FItems.clear();
  // Each parameter is copied into a new TParam, so the two collections share no objects.
  for (const auto& param : Source.FItems) FItems.push_back(std::make_unique<TParam>(*param));
}

bool TParams::IsEqual(const TParams& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam& a = (*this)[i];
    const TParam& b = Other[i];
    // Order matters, and names compare case-sensitively here, unlike FindParam; Bound and Size are
    // not compared.
    if (a.Name != b.Name || a.DataType != b.DataType || a.ParamType != b.ParamType ||
        a.Value() != b.Value())
      return false;
  }
  return true;
}

std::string TParams::ParseSQL(const std::string& SQL, bool DoCreate) {
  auto nameChar = [](char c) {
    // Any byte of 0x80 or above counts as a name character, so multibyte UTF-8 names are read
    // whole.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::string result;
  result.reserve(SQL.size());
  char quote = 0;
  for (size_t i = 0; i < SQL.size(); ++i) {
    char c = SQL[i];
    if (quote) {
      result += c;
      // The same quote character closes the run; for 'it''s' the quote closes and at once reopens,
      // so the whole literal passes through unchanged.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      result += c;
      continue;
    }
    if (c != ':') {
      result += c;
      continue;
    }
    // Checked before the name test, so "a::b" becomes "a:b".
    if (i + 1 < SQL.size() && SQL[i + 1] == ':') {  // "::" stands for one colon
      result += ':';
      ++i;
      continue;
    }
    // A marker starts after a character that cannot end a name (so "a:b" stays text).
    bool afterName = i > 0 && nameChar(SQL[i - 1]);
    std::string name;
    size_t end = i + 1;
    if (!afterName && end < SQL.size() && SQL[end] == '"') {
      // A quoted name with no closing quote leaves the name empty, and the colon is copied as
      // text.
      size_t close = SQL.find('"', end + 1);
      if (close != std::string::npos) {
        name = SQL.substr(end + 1, close - end - 1);
        end = close + 1;
      }
    } else if (!afterName) {
      while (end < SQL.size() && nameChar(SQL[end])) ++end;
      name = SQL.substr(i + 1, end - i - 1);
    }
    // An empty name covers a colon after a name character, a colon at the end, and ":" followed by
    // a non-name character; each is copied as it stands.
    if (name.empty()) {
      result += c;
      continue;
    }
    // A name already present is not added again, so two ":id" markers give one parameter and two
    // "?" marks.
    if (DoCreate && !FindParam(name)) CreateParam(ftUnknown, name, ptInput);
    result += '?';
    // The loop's ++i then lands on the first character after the marker; "id = :id" becomes "id =
    // ?".
    i = end - 1;
  }
  return result;
}

}  // namespace dbframework
