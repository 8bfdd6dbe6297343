// Table encryption over Nettle (MD5, Blowfish, AES-128, CBC) and the fast classic cipher.
#include "qwCrypt.h"

#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "Exception.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

TqwEncryptionMethod EncryptionMethodFromHeader(uint8_t headerByte) {
  switch (headerByte & 0x7F) {
    case temProtection:
      return emProtection;
    case temClassic:
      return emClassic5;
    case temFastEncrypt:
      return emFast;
    case temBlowfish:
      return emBlowfish;
    case temRijndael:
      return emRijndael;
    default:
      return emNone;
  }
}

uint8_t HeaderFromEncryptionMethod(TqwEncryptionMethod method) {
  switch (method) {
    case emProtection:
      return temProtection;
    case emClassic1:
    case emClassic5:
      return temClassic;
    case emFast:
      return temFastEncrypt;
    case emBlowfish:
      return temBlowfish;
    case emRijndael:
      return temRijndael;
    default:
      return temNone;
  }
}

// ---- The fast classic cipher ----------------------------------------------------------

namespace {

// The constants of the three passes. They are part of the file format: tables encrypted
// with the fast or classic method can only be read with exactly these values.
struct FastPass {
  uint16_t AddToD;
  uint16_t AddToB;
  uint16_t XorIntoB;
  uint16_t XorIntoD;
};
constexpr FastPass kFastPass1 = {0x38C1, 0xA75D, 0x9143, 0xE990};
constexpr FastPass kFastPass2 = {0x7862, 0x1B24, 0x416B, 0x37D9};
constexpr FastPass kFastPass3 = {0x0F07, 0x31A7, 0x070E, 0x23B4};

uint16_t Low(uint16_t value) {
  return value & 0xFF;
}
uint16_t High(uint16_t value) {
  return value >> 8;
}
uint16_t WithLow(uint16_t value, uint16_t low) {
  return (value & 0xFF00) | (low & 0xFF);
}
uint16_t WithHigh(uint16_t value, uint16_t high) {
  return static_cast<uint16_t>((value & 0x00FF) | ((high & 0xFF) << 8));
}

// One pass over the block; forwards or backwards, encrypting or decrypting each byte.
void FastPassOver(uint8_t* data, int size, uint32_t key, const FastPass& pass, bool forwards,
                  bool encrypt) {
  uint16_t b = static_cast<uint16_t>(key & 0xFFFF);
  uint16_t d = static_cast<uint16_t>(key >> 16);
  for (int step = 0; step < size; ++step) {
    uint8_t& byte = data[forwards ? step : size - 1 - step];
    uint32_t sum = uint32_t{d} + pass.AddToD;
    d = static_cast<uint16_t>(sum);
    uint16_t carry1 = static_cast<uint16_t>(sum >> 16);
    b = static_cast<uint16_t>(b + pass.AddToB + carry1);
    uint16_t carry2 = b >> 15;
    b = static_cast<uint16_t>(b << 1);
    uint16_t carry3 = d & 1;
    d = static_cast<uint16_t>((carry2 << 15) | (d >> 1));
    b = WithLow(b, Low(b) + carry3);
    if (std::popcount(static_cast<unsigned>(Low(b))) % 2 == 0) {
      b ^= pass.XorIntoB;
      d ^= pass.XorIntoD;
      uint16_t lowD = Low(d);
      d = WithLow(d, High(b));
      b = WithHigh(b, lowD);
      d = std::rotr(d, 1);
    }
    if (encrypt) {
      byte = static_cast<uint8_t>(byte + High(d));
      b = WithLow(b, Low(b) ^ byte);
      d = WithHigh(d, High(d) ^ Low(b));
    } else {
      b = WithLow(b, Low(b) ^ byte);
      byte = static_cast<uint8_t>(byte - High(d));
      d = WithHigh(d, High(d) ^ Low(b));
    }
  }
}

}  // namespace

namespace {

// The passes keep 16-bit positions: larger blocks are ciphered as consecutive segments of
// at most this many bytes, each independently, so a block up to this size is ciphered
// exactly as one segment.
constexpr int kFastSegment = 65535;

}  // namespace

void TBdxFastEncryption::EncryptBlock(void* Data, int Size) {
  auto* bytes = static_cast<uint8_t*>(Data);
  for (int at = 0; at < Size; at += kFastSegment) {
    const int length = std::min(kFastSegment, Size - at);
    FastPassOver(bytes + at, length, FKey, kFastPass1, true, true);
    FastPassOver(bytes + at, length, FKey, kFastPass2, false, true);
    FastPassOver(bytes + at, length, FKey, kFastPass3, true, true);
  }
}

void TBdxFastEncryption::DecryptBlock(void* Data, int Size) {
  auto* bytes = static_cast<uint8_t*>(Data);
  for (int at = 0; at < Size; at += kFastSegment) {
    const int length = std::min(kFastSegment, Size - at);
    FastPassOver(bytes + at, length, FKey, kFastPass3, true, false);
    FastPassOver(bytes + at, length, FKey, kFastPass2, false, false);
    FastPassOver(bytes + at, length, FKey, kFastPass1, true, false);
  }
}

// ---- Block ciphers -----------------------------------------------------------------------

namespace {

std::array<uint8_t, MD5_DIGEST_SIZE> Md5OfKey(const std::u16string& key) {
  std::vector<uint8_t> bytes(key.size() * 2);
  for (size_t i = 0; i < key.size(); ++i) TqwMemory::WriteUInt16(bytes.data(), i * 2, key[i]);
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, bytes.size(), bytes.data());
  std::array<uint8_t, MD5_DIGEST_SIZE> digest;
  md5_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace

// A keyed block cipher with its initialisation vector.
struct TBdxDCPEncryption::Cipher {
  virtual ~Cipher() = default;
  virtual size_t BlockSize() const = 0;
  virtual void Encrypt(uint8_t* iv, size_t length, uint8_t* data) = 0;
  // From source into data, which is source itself or does not overlap it.
  virtual void Decrypt(uint8_t* iv, size_t length, const uint8_t* source, uint8_t* data) = 0;
  // Enciphers one block on its own (no chaining).
  virtual void EncryptOne(const uint8_t* in, uint8_t* out) = 0;
  std::array<uint8_t, 16> Vector{};  // the encryption of a zero block
};

namespace {

struct BlowfishCipher : TBdxDCPEncryption::Cipher {
  explicit BlowfishCipher(const std::u16string& key) {
    auto digest = Md5OfKey(key);
    blowfish_set_key(&context, digest.size(), digest.data());  // weak keys still work
    blowfish_encrypt(&context, BLOWFISH_BLOCK_SIZE, Vector.data(), Vector.data());
  }
  size_t BlockSize() const override { return BLOWFISH_BLOCK_SIZE; }
  void Encrypt(uint8_t* iv, size_t length, uint8_t* data) override {
    cbc_encrypt(&context, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt),
                BLOWFISH_BLOCK_SIZE, iv, length, data, data);
  }
  void Decrypt(uint8_t* iv, size_t length, const uint8_t* source, uint8_t* data) override {
    cbc_decrypt(&context, reinterpret_cast<nettle_cipher_func*>(blowfish_decrypt),
                BLOWFISH_BLOCK_SIZE, iv, length, data, source);
  }
  void EncryptOne(const uint8_t* in, uint8_t* out) override {
    blowfish_encrypt(&context, BLOWFISH_BLOCK_SIZE, out, in);
  }
  blowfish_ctx context;
};

struct AesCipher : TBdxDCPEncryption::Cipher {
  explicit AesCipher(const std::u16string& key) {
    auto digest = Md5OfKey(key);
    aes128_set_encrypt_key(&encryptContext, digest.data());
    aes128_set_decrypt_key(&decryptContext, digest.data());
    aes128_encrypt(&encryptContext, AES_BLOCK_SIZE, Vector.data(), Vector.data());
  }
  size_t BlockSize() const override { return AES_BLOCK_SIZE; }
  void Encrypt(uint8_t* iv, size_t length, uint8_t* data) override {
    cbc_encrypt(&encryptContext, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt),
                AES_BLOCK_SIZE, iv, length, data, data);
  }
  void Decrypt(uint8_t* iv, size_t length, const uint8_t* source, uint8_t* data) override {
    cbc_decrypt(&decryptContext, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt),
                AES_BLOCK_SIZE, iv, length, data, source);
  }
  void EncryptOne(const uint8_t* in, uint8_t* out) override {
    aes128_encrypt(&encryptContext, AES_BLOCK_SIZE, out, in);
  }
  aes128_ctx encryptContext;
  aes128_ctx decryptContext;
};

}  // namespace

TBdxDCPEncryption::TBdxDCPEncryption(std::unique_ptr<Cipher> cipher) : FCipher(std::move(cipher)) {}
TBdxDCPEncryption::~TBdxDCPEncryption() = default;

// Whole cipher blocks go through CBC from the vector; a tail shorter than one block is
// XORed with the encryption of the last ciphertext block (of the vector when the unit is
// shorter than one block): residual block termination. Decrypting runs the same steps
// backwards; the CBC routines leave the last ciphertext block in the chaining value.
void TBdxDCPEncryption::EncryptBlock(void* Data, int Size) {
  if (Size <= 0) return;
  Transform(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data), size_t(Size), true);
}

void TBdxDCPEncryption::DecryptBlock(void* Data, int Size) {
  if (Size <= 0) return;
  Transform(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data), size_t(Size), false);
}

// Out of place the CBC routine deciphers every block at once and then chains them; in
// place it has to go through a small buffer of its own.
void TBdxDCPEncryption::DecryptBlockTo(const void* Source, void* Dest, int Size) {
  if (Size <= 0) return;
  Transform(static_cast<const uint8_t*>(Source), static_cast<uint8_t*>(Dest), size_t(Size), false);
}

void TBdxDCPEncryption::Transform(const uint8_t* Source, uint8_t* Dest, size_t Size, bool Encrypt) {
  const size_t blockSize = FCipher->BlockSize();
  const size_t whole = Size / blockSize * blockSize;
  std::array<uint8_t, 16> chain = FCipher->Vector;
  if (whole > 0) {
    if (Encrypt) {
      if (Source != Dest) std::memcpy(Dest, Source, whole);
      FCipher->Encrypt(chain.data(), whole, Dest);
    } else {
      FCipher->Decrypt(chain.data(), whole, Source, Dest);
    }
  }
  if (whole == Size) return;
  std::array<uint8_t, 16> stream{};
  FCipher->EncryptOne(chain.data(), stream.data());
  for (size_t i = whole; i < Size; ++i) Dest[i] = Source[i] ^ stream[i - whole];
}

void TBdxEncryption::DecryptBlockTo(const void* Source, void* Dest, int Size) {
  if (Size <= 0) return;
  std::memcpy(Dest, Source, size_t(Size));
  DecryptBlock(Dest, Size);
}

TBdxBlowfishEncryption::TBdxBlowfishEncryption(const std::u16string& Key)
    : TBdxDCPEncryption(std::make_unique<BlowfishCipher>(Key)) {}

TBdxRijndaelEncryption::TBdxRijndaelEncryption(const std::u16string& Key)
    : TBdxDCPEncryption(std::make_unique<AesCipher>(Key)) {}

// ---- Keys, passwords and the cryptor ---------------------------------------------------

uint32_t KeyHash(const std::u16string& Text) {
  uint32_t hash = 0x3C0570EA;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Positions count from 1: odd positions add the character in the high half.
    hash += (i % 2 == 0) ? uint32_t{Text[i]} << 16 : uint32_t{Text[i]};
  }
  return std::rotr(hash, 8);
}

std::u16string TransformStoredPassword(const std::u16string& Password) {
  std::u16string result(Password.rbegin(), Password.rend());
  for (char16_t& c : result) c = static_cast<char16_t>(~c);
  return result;
}

std::string TransformStoredPassword(const std::string& Password) {
  std::string result(Password.rbegin(), Password.rend());
  for (char& c : result) c = static_cast<char>(~c);
  return result;
}

std::unique_ptr<TBdxEncryption> TqwCryptor::CreateEncryption() const {
  if (FEncryptionMethod != emNone && FKey.empty()) return nullptr;
  size_t semicolon = FKey.find(u';');
  std::u16string code =
      semicolon == std::u16string::npos ? std::u16string() : FKey.substr(semicolon + 1);
  switch (FEncryptionMethod) {
    case emNone:
    case emProtection:
      return std::make_unique<TBdxNoEncryption>();
    case emClassic1: {
      std::string digits = Utf16ToUtf8(code);
      int64_t number = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (semicolon == std::u16string::npos || digits.empty() || error != std::errc() ||
          end != digits.data() + digits.size()) {
        return nullptr;
      }
      return std::make_unique<TBdxFastEncryption>(static_cast<uint32_t>(number));
    }
    case emClassic5:
      return std::make_unique<TBdxFastEncryption>(KeyHash(code));
    case emFast:
      return std::make_unique<TBdxFastEncryption>(KeyHash(FKey));
    case emBlowfish:
      return std::make_unique<TBdxBlowfishEncryption>(FKey);
    case emRijndael:
      return std::make_unique<TBdxRijndaelEncryption>(FKey);
  }
  return nullptr;
}

bool TqwCryptor::Initialize() {
  if (FEncryptionMethod != emNone && FKey.empty()) return false;
  FEncryption = CreateEncryption();
  return FEncryption != nullptr;
}

std::u16string TqwCryptor::Password() const {
  switch (FEncryptionMethod) {
    case emClassic1: {
      size_t semicolon = FKey.find(u';');
      if (semicolon == std::u16string::npos) throw Exception("Invalid Key");
      return UpperCase(FKey.substr(0, semicolon)).substr(0, 10);
    }
    case emProtection:
      return FKey.substr(0, 10);
    default:
      return {};
  }
}

bool TqwCryptor::IsCorrectEncryption(TBdxEncryption* Encryption) const {
  constexpr int kCount = 1000;
  std::vector<uint8_t> block(kCount * 4);
  for (int i = 0; i < kCount; ++i) TqwMemory::WriteInt32(block.data(), size_t(i) * 4, i);
  int size = static_cast<int>(block.size());
  if (FEncryption) FEncryption->EncryptBlock(block.data(), size);
  if (Encryption) Encryption->DecryptBlock(block.data(), size);
  for (int i = 0; i < kCount; ++i) {
    if (TqwMemory::ReadInt32(block.data(), size_t(i) * 4) != i) return false;
  }
  return true;
}

}  // namespace brindex
