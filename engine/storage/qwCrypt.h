// Table encryption: the encryption objects that transform tiles in place (none, the fast
// classic cipher, Blowfish and AES-128 in CBC mode), and the cryptor that holds a table's
// method and key and makes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brindex {

// Methods as table headers and database settings name them.
enum TBdxEncryptionMethod : uint8_t {
  temDefault = 0,
  temNone = 1,
  temProtection = 2,
  temClassic = 3,
  temFastEncrypt = 4,
  temBlowfish = 5,
  temRijndael = 6,
};

// Methods inside the cryptor.
enum TqwEncryptionMethod : uint8_t {
  emNone = 0,
  emProtection = 1,
  emClassic1 = 2,
  emClassic5 = 3,
  emFast = 4,
  emBlowfish = 5,
  emRijndael = 6,
};

// The cryptor's method for a header byte (bit 7 ignored); unknown bytes mean none.
TqwEncryptionMethod EncryptionMethodFromHeader(uint8_t headerByte);
// The header byte of a cryptor method.
uint8_t HeaderFromEncryptionMethod(TqwEncryptionMethod method);

// Transforms a block of bytes in place; DecryptBlock undoes EncryptBlock.
class TBdxEncryption {
 public:
  virtual ~TBdxEncryption() = default;
  virtual void EncryptBlock(void* Data, int Size) = 0;
  virtual void DecryptBlock(void* Data, int Size) = 0;
  // DecryptBlock of a copy: Dest (which does not overlap Source) receives the decrypted
  // bytes, Source stays as it was. A cipher that can read and write different buffers
  // saves the copy.
  virtual void DecryptBlockTo(const void* Source, void* Dest, int Size);
};

class TBdxNoEncryption : public TBdxEncryption {
 public:
  void EncryptBlock(void*, int) override {}
  void DecryptBlock(void*, int) override {}
};

// The fast classic cipher: three passes of a byte stream keyed by 32 bits, whose key
// stream depends on the encrypted bytes. A block is ciphered in segments of at most
// 65535 bytes, each on its own.
class TBdxFastEncryption : public TBdxEncryption {
 public:
  explicit TBdxFastEncryption(uint32_t Key) : FKey(Key) {}
  void EncryptBlock(void* Data, int Size) override;
  void DecryptBlock(void* Data, int Size) override;
  uint32_t Key() const { return FKey; }

 private:
  uint32_t FKey;
};

// A block cipher in CBC mode, reset before every block to the initialisation vector (the
// encryption of a zero block), so every unit is encrypted independently. Every byte is
// transformed: a tail shorter than one cipher block is XORed with the encryption of the
// last ciphertext block (residual block termination), a unit shorter than one cipher
// block with the encryption of the vector.
class TBdxDCPEncryption : public TBdxEncryption {
 public:
  struct Cipher;  // the keyed cipher with its vector (defined with the implementation)

  void EncryptBlock(void* Data, int Size) override;
  void DecryptBlock(void* Data, int Size) override;
  void DecryptBlockTo(const void* Source, void* Dest, int Size) override;

 protected:
  explicit TBdxDCPEncryption(std::unique_ptr<Cipher> cipher);
  ~TBdxDCPEncryption() override;
  // Source and Dest are the same buffer or do not overlap.
  void Transform(const uint8_t* Source, uint8_t* Dest, size_t Size, bool Encrypt);

  std::unique_ptr<Cipher> FCipher;
};

class TBdxBlowfishEncryption : public TBdxDCPEncryption {
 public:
  explicit TBdxBlowfishEncryption(const std::u16string& Key);
};

class TBdxRijndaelEncryption : public TBdxDCPEncryption {
 public:
  explicit TBdxRijndaelEncryption(const std::u16string& Key);
};

// The 32-bit key of the fast cipher for a key text.
uint32_t KeyHash(const std::u16string& Text);

// Stored passwords are kept reversed with every character's bits inverted; applying the
// transform again restores them. Wide form from table level 6 on, bytes below.
std::u16string TransformStoredPassword(const std::u16string& Password);
std::string TransformStoredPassword(const std::string& Password);

// Holds a table's method and key and makes its encryption objects.
class TqwCryptor {
 public:
  TqwCryptor() = default;

  TqwEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TqwEncryptionMethod Value) { FEncryptionMethod = Value; }
  const std::u16string& Key() const { return FKey; }
  void SetKey(std::u16string Value) { FKey = std::move(Value); }

  // A new encryption object for method and key, or none when the key cannot serve.
  std::unique_ptr<TBdxEncryption> CreateEncryption() const;
  // Makes the cryptor's own encryption object; false when none could be made.
  bool Initialize();
  void Reset() { FEncryption.reset(); }
  TBdxEncryption* Encryption() const { return FEncryption.get(); }
  bool CanBeClassic() const { return FKey.find(u';') != std::u16string::npos; }
  // The password a protected or classic table keeps in its header; raises Exception
  // "Invalid Key" for a classic key without ';'.
  std::u16string Password() const;
  // Whether data encrypted by this cryptor's object comes back through Encryption.
  bool IsCorrectEncryption(TBdxEncryption* Encryption) const;

 private:
  TqwEncryptionMethod FEncryptionMethod = emNone;
  std::u16string FKey;
  std::unique_ptr<TBdxEncryption> FEncryption;
};

}  // namespace brindex
