// Fuzzes the value types' readers of outside input: LIKE patterns (search text) matched
// under the Hungarian and the engine's own collation, value texts parsed by every type
// (dates, times, numbers, GUIDs, enumerations), and string fields read from record bytes.
// Bad input must end in an engine or conversion error, never a crash or a hang; a parsed
// value's text must parse back to the same text, and a copied field must compare equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BdxLikeMatch.h"
#include "FuzzSeeds.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Input: byte 0 selects the test, byte 1 a type or collation, the rest is the text or the
// field bytes. Texts are code page 1250 bytes; a 0x01 byte splits pattern from value.
brindex::fuzz::Seed MakeInput(uint8_t test, uint8_t choice, const std::string& rest) {
  brindex::fuzz::Seed seed{test, choice};
  seed.insert(seed.end(), rest.begin(), rest.end());
  return seed;
}

std::vector<brindex::fuzz::Seed> MakeSeeds() {
  std::string hungarian = Utf16ToCodePage(
      u"%k\xf6nyv%\x01"
      u"Az \xe1"
      u"b\xe9"
      u"c\xe9skönyv",
      1250);
  return {MakeInput(0, 0, hungarian),
          MakeInput(0, 1,
                    "a%b_c!%\x01"
                    "axxbyc%"),
          MakeInput(1, 0, "26.11.2018"),
          MakeInput(1, 1, "12:30 PM"),
          MakeInput(1, 2, "26.11.2018_18:39:12.522"),
          MakeInput(1, 3, "-123"),
          MakeInput(1, 4, "1.5E-7"),
          MakeInput(1, 5, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
          MakeInput(1, 6, "two"),
          MakeInput(2, 0,
                    std::string("\x01\x04"
                                "akta",
                                6)),
          MakeInput(2, 1,
                    std::string("\x04\x00"
                                "a\0b\0c\0d\0\x01",
                                11))};
}

const TBdxDataType* ParseType(uint8_t choice) {
  switch (choice % 8) {
    case 0:
      return GetDataType(ctDate, true, 6);
    case 1:
      return GetDateTimeType(ctTime, 3, true, 6);
    case 2:
      return GetDataType(ctTimeStamp, true, 6);
    case 3:
      return GetDataType(ctBoolean, true, 6);
    case 4:
      return GetFloatType(2, true, 6);
    case 5:
      return GetDataType(ctGuid, true, 6);
    case 6:
      return GetEnumType({u"one", u"two"}, 0, true, 6);
    default:
      return GetDataType(ctSmallInt, true, 5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  uint8_t test = data[0] % 3, choice = data[1];
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    if (test == 0) {
      const char16_t* collation = choice % 2 ? u"" : u"Hungarian_ci_as";
      int16_t code = choice & 2 ? ctWideString : ctMemo;
      auto type = static_cast<const TBdxStringType*>(GetStringType(code, 0, collation, true, 6));
      if (code == ctWideString)
        type = static_cast<const TBdxStringType*>(GetStringType(code, 16382, collation, true, 6));
      size_t split = rest.find('\x01');
      std::string pattern = rest.substr(0, split);
      std::string value = split == rest.npos ? std::string() : rest.substr(split + 1);
      TBdxDataValue v, p;
      type->SetAnsiString(v, value);
      type->SetAnsiString(p, pattern);
      type->Matches(v, p, choice & 4 ? '!' : kNoPatternChar, '%', '_');
    } else if (test == 1) {
      const TBdxDataType* type = ParseType(choice);
      TBdxDataValue v, again;
      type->ConvertFromString(v, CodePageToUtf16(rest, 1250));
      std::u16string text = type->ConvertToString(v);
      try {
        type->ConvertFromString(again, text);
      } catch (const Exception& error) {
        fprintf(stderr, "the text \"%s\" of a parsed value does not parse: %s\n",
                Utf16ToUtf8(text).c_str(), error.what());
        abort();
      }
      if (type->ConvertToString(again) != text) {
        fprintf(stderr, "\"%s\" parses back as \"%s\"\n", Utf16ToUtf8(text).c_str(),
                Utf16ToUtf8(type->ConvertToString(again)).c_str());
        abort();
      }
    } else {
      // A field image of a string type, as read from a record buffer.
      bool wide = choice & 1;
      int level = choice & 2 ? 5 : 6;
      const TBdxDataType* type =
          GetStringType(wide ? ctWideString : ctString, 20, u"Hungarian_ci_as", true, level);
      std::vector<uint8_t> field(static_cast<size_t>(type->DataSize()), 0);
      std::copy_n(rest.begin(), std::min(rest.size(), field.size()), field.begin());
      TBdxDataValue ref, copy;
      type->SetReference(ref, field.data());
      type->ConvertToString(ref);
      type->Assign(copy, ref, type);
      if (type->IsNull(ref) != type->IsNull(copy) ||
          (!type->IsNull(ref) && type->CompareTo(ref, copy, type) != kCompareEqual)) {
        fprintf(stderr, "a copied field differs from its source\n");
        abort();
      }
      std::vector<uint8_t> out(field.size());
      type->CopyTo(copy, out.data());
    }
  } catch (const Exception&) {
  }
  return 0;
}
