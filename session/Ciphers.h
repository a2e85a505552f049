// The session's ciphers, all on OpenSSL:
// - TRsaStringCipher: the persisted login name, password and connection string
//   of a system are kept encrypted in its settings file. RSA, PKCS #1 v1.5 blocks
//   of (modulus size - 11) bytes, concatenated and written as Base64. The key pair
//   lives in "001.cfg" (public) and "002.cfg" (private) in the runner home, both
//   owner-only; a pair that cannot be read is replaced by a new one, and values
//   encrypted with the old pair then read as empty. 2048-bit keys: a short modulus
//   can be factored in seconds.
// - TPasswordCipher: stored user passwords on suite databases other than
//   PostgreSQL. AES-256-GCM keyed by SHA-256 of a passphrase setting; the text
//   form is Base64 of nonce, cipher text and tag, so a changed value is refused
//   instead of decrypting to something else.
// - TIdCipher: identifier encryption of the query functions. Triple DES (ECB)
//   turns a key-set name into the text from which the AES-256 (ECB) key is made;
//   the key lives only in memory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/QueryFunctions.h"

struct evp_pkey_st;

namespace stratum {

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with "=" padding; white space is ignored. nullopt when malformed.
std::optional<std::string> Base64Decode(std::string_view text);
std::string Sha256Hex(std::string_view data);
std::string HmacSha256Hex(std::string_view key, std::string_view data);
// Lower-case hexadecimal MD5 digest, as PostgreSQL's md5() gives it.
std::string Md5Hex(std::string_view data);
// Random bytes from the system's generator.
std::string RandomBytes(size_t count);

class TRsaStringCipher {
public:
    TRsaStringCipher();
    ~TRsaStringCipher();
    TRsaStringCipher(const TRsaStringCipher&) = delete;
    TRsaStringCipher& operator=(const TRsaStringCipher&) = delete;

    // Loads the pair from the two files, or makes a new pair and writes it there.
    void LoadOrCreate(const std::string& publicKeyFile, const std::string& privateKeyFile, int bits = 2048);
    // Loads the pair from the two files and writes nothing: false (and no pair)
    // when they are missing, unreadable, of different keys or too short.
    bool Load(const std::string& publicKeyFile, const std::string& privateKeyFile);
    bool Ready() const { return pub_ != nullptr && priv_ != nullptr; }
    int ModulusBytes() const;

    // Empty on any error, as the callers expect.
    std::string Encrypt(const std::string& text) const;
    std::string Decrypt(const std::string& base64) const;

private:
    ::evp_pkey_st* pub_ = nullptr;
    ::evp_pkey_st* priv_ = nullptr;
};

class TPasswordCipher {
public:
    explicit TPasswordCipher(const std::string& passphrase);
    std::string Encrypt(const std::string& plain) const;
    std::optional<std::string> Decrypt(const std::string& text) const;

private:
    std::string key_;  // 32 bytes
};

class TIdCipher : public IIdCipher {
public:
    explicit TIdCipher(std::string seedPassphrase);
    TIdCipher(const TIdCipher& other);
    TIdCipher& operator=(const TIdCipher& other);
    ~TIdCipher() override;
    // Builds the AES key from the key-set name (the seed).
    void SetSeed(const std::string& seed);
    bool HasKey() const { return !key_.empty(); }
    // Base64 of AES-256-ECB with PKCS #7 padding: an identifier of up to 15
    // characters becomes a 24-character text. Raise EStratumError without a key.
    std::string EncryptString(const std::string& plain) const override;
    std::string DecryptString(const std::string& text) const override;

private:
    struct TContexts;
    // Takes the key (empty: none) with its contexts.
    void SetKey(const std::string& key);

    std::string tdesKey_;  // 24 bytes, from the seed passphrase
    std::string key_;      // 32 bytes, from the current seed
    // The AES contexts of the current key, set up once and reused for every
    // identifier: setting a context up costs more than encrypting one.
    std::unique_ptr<TContexts> contexts_;
};

}  // namespace stratum
