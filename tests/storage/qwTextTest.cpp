// Conversions between the tables' single-byte code pages and UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "qwText.h"

namespace brindex {
namespace {

TEST(qwTextTest, CodePageBytesBecomeTheirCharacters) {
  struct Case {
    int CodePage;
    std::string Bytes;
    std::u16string Text;
  };
  const Case cases[] = {
      {1250, "\x8A\xF5\xFB\xE9", u"Šőűé"},
      {1252, "\x8A\xF5\xFB\xE9", u"Šõûé"},
      {1252, "\x80\x98", u"€˜"},
      {1250, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {1250, "", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePageToUtf16(c.Bytes, c.CodePage), c.Text) << c.CodePage;
    EXPECT_EQ(Utf16ToCodePage(c.Text, c.CodePage), c.Bytes) << c.CodePage;
  }
  // Every byte reads as one character, the same alone as inside a text.
  for (int codePage : {1250, 1252}) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      const std::u16string alone = CodePageToUtf16(one, codePage);
      ASSERT_EQ(alone.size(), 1u) << codePage << " " << byte;
      EXPECT_EQ(CodePageToUtf16("x" + one + "y", codePage), u"x" + alone + u"y");
    }
  }
  EXPECT_THROW(CodePageToUtf16("a", 437), std::exception);
}

}  // namespace
}  // namespace brindex
