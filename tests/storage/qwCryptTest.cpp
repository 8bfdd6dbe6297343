// Table encryption: method mappings, every cipher's round trip, known answers of the
// block ciphers, key checks and stored passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "Exception.h"
#include "qwCrypt.h"

namespace brindex {
namespace {

std::vector<uint8_t> RandomTile(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> tile(8192);
  for (uint8_t& byte : tile) byte = static_cast<uint8_t>(random());
  return tile;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(qwCrypt, MethodMappings) {
  const std::vector<std::pair<int, TqwEncryptionMethod>> fromHeader = {
      {0, emNone},     {1, emNone},     {2, emProtection}, {3, emClassic5},    {4, emFast},
      {5, emBlowfish}, {6, emRijndael}, {7, emNone},       {0x85, emBlowfish}, {0x81, emNone}};
  for (auto [byte, method] : fromHeader) {
    EXPECT_EQ(EncryptionMethodFromHeader(uint8_t(byte)), method) << byte;
  }
  const std::vector<std::pair<TqwEncryptionMethod, int>> toHeader = {
      {emNone, 1}, {emProtection, 2}, {emClassic1, 3}, {emClassic5, 3},
      {emFast, 4}, {emBlowfish, 5},   {emRijndael, 6}, {TqwEncryptionMethod(9), 1}};
  for (auto [method, byte] : toHeader) EXPECT_EQ(HeaderFromEncryptionMethod(method), byte);
}

TEST(qwCrypt, EveryCipherRoundTrips) {
  struct Case {
    TqwEncryptionMethod method;
    std::u16string key;
    bool transforms;
  };
  const std::vector<Case> cases = {
      {emNone, u"anything", false},   {emProtection, u"pw", false}, {emClassic1, u"pw;12", true},
      {emClassic5, u"pw;code", true}, {emFast, u"Mervak", true},    {emBlowfish, u"Mervak", true},
      {emRijndael, u"Mervak", true},
  };
  const std::vector<uint8_t> plain = RandomTile(7);
  for (const Case& c : cases) {
    TqwCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.key);
    ASSERT_TRUE(cryptor.Initialize()) << int(c.method);
    std::vector<uint8_t> tile = plain;
    cryptor.Encryption()->EncryptBlock(tile.data(), int(tile.size()));
    EXPECT_EQ(tile != plain, c.transforms) << int(c.method);
    cryptor.Encryption()->DecryptBlock(tile.data(), int(tile.size()));
    EXPECT_EQ(tile, plain) << int(c.method);
  }
}

TEST(qwCrypt, FastCipherDependsOnEveryEarlierByte) {
  TBdxFastEncryption cipher(KeyHash(u"key"));
  std::vector<uint8_t> a(100, 0x55), b = a;
  b[10] ^= 1;
  cipher.EncryptBlock(a.data(), 100);
  cipher.EncryptBlock(b.data(), 100);
  // The backwards pass carries the change to the start, the forward passes to the end.
  EXPECT_NE(a.front(), b.front());
  EXPECT_NE(a.back(), b.back());
  std::vector<uint8_t> one = {42};
  cipher.EncryptBlock(one.data(), 1);
  cipher.DecryptBlock(one.data(), 1);
  EXPECT_EQ(one[0], 42);
}

TEST(qwCrypt, BlockCiphersKnownAnswersAndPerTileReset) {
  // AES-128 and Blowfish in CBC, key = MD5 of "secret" in UTF-16LE, vector = the key's
  // encryption of a zero block.
  const std::string text = "Brindex tile 0123456789abcdefghi";
  std::vector<uint8_t> aes(text.begin(), text.end()), blowfish = aes;
  TBdxRijndaelEncryption(u"secret").EncryptBlock(aes.data(), int(aes.size()));
  TBdxBlowfishEncryption(u"secret").EncryptBlock(blowfish.data(), int(blowfish.size()));
  EXPECT_EQ(Hex(aes), "9623420241a37ccf13b05a0f6e6db6559663fccf68b8f474d8a9c5c6ea6ffe1c");
  EXPECT_EQ(Hex(blowfish), "bb3d10b35c4d7653a9d87f77a9ea435a5fc2855222cb863de7cac0541644531b");

  TBdxRijndaelEncryption cipher(u"secret");
  std::vector<uint8_t> first = RandomTile(1), second = first;
  cipher.EncryptBlock(first.data(), 8192);
  cipher.EncryptBlock(second.data(), 8192);
  EXPECT_EQ(first, second);  // identical tiles give identical bytes
}

// Every byte of a unit is enciphered whatever its size: units shorter than one cipher
// block, tails after whole blocks, and blocks beyond the fast cipher's 65,535-byte segment;
// deciphering in place and into another buffer give the same.
TEST(qwCrypt, EveryByteOfEveryUnitSizeIsEnciphered) {
  std::vector<std::unique_ptr<TBdxEncryption>> ciphers;
  ciphers.push_back(std::make_unique<TBdxFastEncryption>(KeyHash(u"Mervak")));
  ciphers.push_back(std::make_unique<TBdxBlowfishEncryption>(u"Mervak"));
  ciphers.push_back(std::make_unique<TBdxRijndaelEncryption>(u"Mervak"));
  const std::vector<int> sizes = {1,  3,  7,   8,    9,     11,    15,    16,    17,
                                  31, 33, 511, 4097, 65535, 65536, 93775, 200003};
  for (size_t c = 0; c < ciphers.size(); ++c) {
    for (int size : sizes) {
      // A run of equal bytes: a byte left plain keeps its value, and an enciphered byte
      // keeps it only by chance, so at most a few may match.
      const std::vector<uint8_t> plain(size_t(size), 0x41);
      std::vector<uint8_t> unit = plain;
      ciphers[c]->EncryptBlock(unit.data(), size);
      int same = 0, sameAtEnd = 0;
      for (int i = 0; i < size; ++i) same += unit[size_t(i)] == 0x41;
      for (int i = std::max(0, size - 16); i < size; ++i) sameAtEnd += unit[size_t(i)] == 0x41;
      EXPECT_LE(same, 2 + size / 64) << "cipher " << c << ", " << size << " bytes";
      EXPECT_LE(sameAtEnd, 2) << "cipher " << c << ", " << size << " bytes";
      // Deciphering into another buffer gives the same and leaves the enciphered bytes.
      const std::vector<uint8_t> enciphered = unit;
      std::vector<uint8_t> copy(unit.size());
      ciphers[c]->DecryptBlockTo(unit.data(), copy.data(), size);
      EXPECT_EQ(copy, plain) << "cipher " << c << ", " << size << " bytes";
      EXPECT_EQ(unit, enciphered) << "cipher " << c << ", " << size << " bytes";
      ciphers[c]->DecryptBlock(unit.data(), size);
      EXPECT_EQ(unit, plain) << "cipher " << c << ", " << size << " bytes";
    }
  }
}

TEST(qwCrypt, FastCipherSegmentsKeepBlocksUpTo65535Bytes) {
  TBdxFastEncryption cipher(KeyHash(u"key"));
  std::vector<uint8_t> plain(65535 + 100);
  std::mt19937 random(3);
  for (uint8_t& byte : plain) byte = uint8_t(random());
  // A block of 65,535 bytes is one segment; a longer one starts a new segment after it.
  std::vector<uint8_t> whole = plain, first(plain.begin(), plain.begin() + 65535),
                       second(plain.begin() + 65535, plain.end());
  cipher.EncryptBlock(whole.data(), int(whole.size()));
  cipher.EncryptBlock(first.data(), int(first.size()));
  cipher.EncryptBlock(second.data(), int(second.size()));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), whole.begin() + 65535));
}

TEST(qwCrypt, BlockCipherTailsAreResidualBlockTermination) {
  // 20 bytes under AES: one CBC block, then 4 bytes XORed with the encryption of that
  // ciphertext block; the whole block is what CBC alone gives.
  TBdxRijndaelEncryption cipher(u"secret");
  std::vector<uint8_t> unit(20, 0), block(16, 0);
  cipher.EncryptBlock(unit.data(), 20);
  cipher.EncryptBlock(block.data(), 16);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), unit.begin()));
  EXPECT_NE(std::vector<uint8_t>(unit.begin() + 16, unit.end()), std::vector<uint8_t>(4, 0));
  // Changing the tail changes only the tail.
  std::vector<uint8_t> other(20, 0);
  other[19] = 1;
  cipher.EncryptBlock(other.data(), 20);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), other.begin()));
  EXPECT_EQ(other[19] ^ unit[19], 1);
}

TEST(qwCrypt, CryptorKeysAndPasswords) {
  TqwCryptor classic;
  classic.SetEncryptionMethod(emClassic1);
  classic.SetKey(u"titok;12");
  ASSERT_TRUE(classic.Initialize());
  EXPECT_EQ(static_cast<TBdxFastEncryption*>(classic.Encryption())->Key(), 12u);
  EXPECT_EQ(classic.Password(), u"TITOK");
  EXPECT_TRUE(classic.CanBeClassic());
  classic.SetKey(u"verylongpassword;1");
  EXPECT_EQ(classic.Password(), u"VERYLONGPA");
  classic.SetKey(u"nocode;x1");
  EXPECT_FALSE(classic.Initialize());
  classic.SetKey(u"nosemicolon");
  EXPECT_FALSE(classic.Initialize());
  EXPECT_THROW(classic.Password(), Exception);
  classic.SetKey(u"");
  EXPECT_FALSE(classic.Initialize());

  TqwCryptor protection;
  protection.SetEncryptionMethod(emProtection);
  protection.SetKey(u"abcdefghijkl");
  EXPECT_EQ(protection.Password(), u"abcdefghij");

  EXPECT_EQ(KeyHash(u"AB"), 0x2C3C4671u);  // (0x3C0570EA + 0x41 << 16 + 0x42) rotated right 8
}

TEST(qwCrypt, WrongKeysAreDetected) {
  auto make = [](TqwEncryptionMethod method, const std::u16string& key) {
    auto cryptor = std::make_unique<TqwCryptor>();
    cryptor->SetEncryptionMethod(method);
    cryptor->SetKey(key);
    cryptor->Initialize();
    return cryptor;
  };
  for (TqwEncryptionMethod method : {emFast, emBlowfish, emRijndael}) {
    auto owner = make(method, u"right");
    EXPECT_TRUE(owner->IsCorrectEncryption(make(method, u"right")->Encryption()));
    EXPECT_FALSE(owner->IsCorrectEncryption(make(method, u"wrong")->Encryption()));
  }
}

TEST(qwCrypt, StoredPasswordTransform) {
  EXPECT_EQ(TransformStoredPassword(std::string("ab")), std::string("\x9D\x9E"));
  EXPECT_EQ(TransformStoredPassword(std::u16string(u"ab")), std::u16string(u"\uFF9D\uFF9E"));
  EXPECT_EQ(TransformStoredPassword(TransformStoredPassword(std::u16string(u"Jelszó"))), u"Jelszó");
}

}  // namespace
}  // namespace brindex
