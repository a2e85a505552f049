/*
 * Wraps OpenSSL for the session layer: lowercase hex digests, HMAC, strict Base64, random bytes
 * and three ciphers. TRsaStringCipher loads or makes a PEM key pair and encrypts text in PKCS#1
 * blocks sized to the modulus, giving Base64 and returning an empty string on any failure.
 * TPasswordCipher turns a passphrase's SHA-256 into an AES-256-GCM key and seals each text under a
 * fresh nonce. TIdCipher keeps AES-256-ECB contexts keyed once by SetKey or SetSeed and shares
 * them under a mutex. The helpers throw EStratumError when the library fails.
 */
#include "session/Ciphers.h"
#include "functions/StringFuncs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "functions/FileFuncs.h"
#include "functions/RegularFile.h"
#include "functions/StratumError.h"

namespace stratum {

namespace {

// One deleter type for three OpenSSL handle kinds; overload resolution picks the matching free
// function, so each unique_ptr below can name the same deleter.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(BIO* b) const { BIO_free(b); }
};

// Each byte becomes two lowercase digits, high nibble first, so n bytes give 2n characters; for
// example the byte 0xA5 becomes "a5".
std::string Hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = d[p[i] >> 4];
        out[2 * i + 1] = d[p[i] & 15];
    }
    return out;
}

// Returns the raw digest bytes, whose length is set by md: 32 for SHA-256 and 16 for MD5.
std::string Digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) throw EStratumError("Digest failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

// Writes a key file readable by its owner only (whatever the umask, and
// whatever a file it replaces allowed), through a temporary file of a name no
// other writer has.
void WriteOwnerOnly(const std::string& path, const std::string& text) {
    std::string error;
    // Only the path reaches the exception; the text the helper puts in error is dropped.
    if (!WriteFileReplacing(path, text, TFileMode{0600, false}, error)) throw EStratumError("Unable to write " + path);
}

// A key file; empty when there is none (a new pair is then made). One that is
// there but cannot be read raises: making a new pair would replace a key that
// stored secrets still need.
std::string ReadAll(const std::string& path) {
    std::string out;
    ReadRegularFileIfExists(path, out);
    return out;
}

// One-shot cipher with no IV, used here only with an ECB cipher (triple DES in SetSeed); key must
// hold at least as many bytes as the cipher's key length.
std::string Crypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& in, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  nullptr, encrypt ? 1 : 0) != 1)
        throw EStratumError("Cipher initialisation failed");
    // The 32 spare bytes leave room for the padding block that the final step can add past the
    // input length.
    std::string out(in.size() + 32, '\0');
    int len1 = 0, len2 = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len1,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len1, &len2) != 1)
        throw EStratumError(encrypt ? "Encryption failed" : "Decryption failed");
    out.resize(static_cast<size_t>(len1 + len2));
    return out;
}

}  // namespace

// Sizes the buffer at 4 characters per 3 bytes, rounded up, plus one for the terminating NUL that
// EVP_EncodeBlock writes. For example 5 bytes give 8 characters in a 9-byte buffer, and the resize
// to n drops the NUL.
std::string Base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Rejects, with nullopt, any text whose length after removing spaces, tabs and line breaks is not
// a multiple of 4, or that holds a character outside the Base64 alphabet. An '=' is accepted only
// in the last two positions.
std::optional<std::string> Base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t') clean += c;
    if (clean.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < clean.size(); ++i) {
        const char c = clean[i];
        const bool pad = c == '=' && i + 2 >= clean.size();
        if (!(IsAsciiAlnum(c) || c == '+' || c == '/' || pad)) return std::nullopt;
    }
    // Three bytes per four characters, plus slack; the true length is set below.
    std::string out(clean.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (!clean.empty() && clean.back() == '=') --len;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

// SHA-256 as 64 hex characters.
std::string Sha256Hex(std::string_view data) {
    const std::string d = Digest(EVP_sha256(), data);
    return Hex(reinterpret_cast<const unsigned char*>(d.data()), d.size());
}

// MD5 as 32 hex characters.
std::string Md5Hex(std::string_view data) {
    const std::string d = Digest(EVP_md5(), data);
    return Hex(reinterpret_cast<const unsigned char*>(d.data()), d.size());
}

// The key is used as given, of any length; the result is 64 hex characters.
std::string HmacSha256Hex(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &len))
        throw EStratumError("HMAC failed");
    return Hex(out, len);
}

// Throws rather than return bytes the generator could not supply.
std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw EStratumError("No random bytes available");
    return out;
}

// --- RSA -----------------------------------------------------------------

TRsaStringCipher::TRsaStringCipher() = default;

// In LoadOrCreate one key object fills both members with two references, so these two frees
// balance the up_ref there.
TRsaStringCipher::~TRsaStringCipher() {
    EVP_PKEY_free(pub_);
    EVP_PKEY_free(priv_);
}

// Any key already held is dropped first, so a failed load leaves none. Both files must be
// non-empty and parse, the public key must match the private one, and the key must be at least
// 2048 bits; otherwise both are freed and false is returned.
bool TRsaStringCipher::Load(const std::string& publicKeyFile, const std::string& privateKeyFile) {
    EVP_PKEY_free(pub_);
    EVP_PKEY_free(priv_);
    pub_ = priv_ = nullptr;

    const std::string pubText = ReadAll(publicKeyFile), privText = ReadAll(privateKeyFile);
    if (!pubText.empty() && !privText.empty()) {
        std::unique_ptr<BIO, CtxFree> b1(BIO_new_mem_buf(pubText.data(), static_cast<int>(pubText.size())));
        std::unique_ptr<BIO, CtxFree> b2(BIO_new_mem_buf(privText.data(), static_cast<int>(privText.size())));
        pub_ = PEM_read_bio_PUBKEY(b1.get(), nullptr, nullptr, nullptr);
        priv_ = PEM_read_bio_PrivateKey(b2.get(), nullptr, nullptr, nullptr);
        // The two halves must belong together and be long enough to be worth having.
        if (pub_ && priv_ && EVP_PKEY_eq(pub_, priv_) == 1 && EVP_PKEY_get_bits(priv_) >= 2048) return true;
        EVP_PKEY_free(pub_);
        EVP_PKEY_free(priv_);
        pub_ = priv_ = nullptr;
    }
    return false;
}

// When Load fails for any reason (missing, unparsable, mismatched or short keys), makes a new pair
// of the given size and writes the private key, PEM with no passphrase, before the public one.
void TRsaStringCipher::LoadOrCreate(const std::string& publicKeyFile, const std::string& privateKeyFile, int bits) {
    if (Load(publicKeyFile, privateKeyFile)) return;

    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key) throw EStratumError("Unable to generate the key pair");
    std::unique_ptr<BIO, CtxFree> pubOut(BIO_new(BIO_s_mem())), privOut(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(pubOut.get(), key);
    PEM_write_bio_PrivateKey(privOut.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    const long pubLen = BIO_get_mem_data(pubOut.get(), &p);
    const std::string pubPem(p, static_cast<size_t>(pubLen));
    const long privLen = BIO_get_mem_data(privOut.get(), &p);
    const std::string privPem(p, static_cast<size_t>(privLen));
    WriteOwnerOnly(privateKeyFile, privPem);
    WriteOwnerOnly(publicKeyFile, pubPem);
    // A single key object serves both directions; the up_ref gives it the second reference that
    // the destructor's second free expects.
    priv_ = key;
    EVP_PKEY_up_ref(key);
    pub_ = key;
}

// The key size in bytes, for example 256 for a 2048-bit key; 0 when no key is loaded.
int TRsaStringCipher::ModulusBytes() const { return pub_ ? EVP_PKEY_get_size(pub_) : 0; }

// Splits the text into pieces of modulus minus 11 bytes, the PKCS#1 v1.5 overhead, each becoming
// one full modulus-sized block. With a 2048-bit key a 300-byte text gives pieces of 245 and 55
// bytes, 512 encrypted bytes and 684 Base64 characters. Every failure, thrown or returned, yields
// an empty string.
std::string TRsaStringCipher::Encrypt(const std::string& text) const {
    if (!Ready()) return {};
    try {
        const size_t modulus = static_cast<size_t>(ModulusBytes());
        const size_t block = modulus - 11;
        std::string out;
        std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(pub_, nullptr));
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
            return {};
        // The second condition runs the loop once for an empty text, so it still yields one
        // encrypted block; the break below stops it there.
        for (size_t at = 0; at < text.size() || (at == 0 && text.empty()); at += block) {
            const std::string part = text.substr(at, block);
            std::string enc(modulus, '\0');
            size_t len = enc.size();
            if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(enc.data()), &len,
                                 reinterpret_cast<const unsigned char*>(part.data()), part.size()) != 1)
                return {};
            enc.resize(len);
            out += enc;
            if (text.empty()) break;
        }
        return Base64Encode(out);
    } catch (...) {
        return {};
    }
}

// The decoded bytes must be a non-empty multiple of the modulus; each modulus-sized block is
// decrypted and the pieces joined. An empty result thus comes both from a failure and from an
// encrypted empty text.
std::string TRsaStringCipher::Decrypt(const std::string& base64) const {
    if (!Ready() || base64.empty()) return {};
    try {
        const auto raw = Base64Decode(base64);
        const size_t modulus = static_cast<size_t>(ModulusBytes());
        if (!raw || raw->empty() || raw->size() % modulus != 0) return {};
        std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(priv_, nullptr));
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
            return {};
        std::string out;
        for (size_t at = 0; at < raw->size(); at += modulus) {
            std::string dec(modulus, '\0');
            size_t len = dec.size();
            if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(dec.data()), &len,
                                 reinterpret_cast<const unsigned char*>(raw->data()) + at, modulus) != 1)
                return {};
            dec.resize(len);
            out += dec;
        }
        return out;
    } catch (...) {
        return {};
    }
}

// --- AES-256-GCM for stored passwords -------------------------------------

TPasswordCipher::TPasswordCipher(const std::string& passphrase) : key_(Digest(EVP_sha256(), passphrase)) {}

// Each call draws a new 12-byte nonce, so equal passwords give different texts. The result is
// Base64 of nonce, ciphertext and 16-byte tag; a 10-byte password gives 38 bytes and 52
// characters.
std::string TPasswordCipher::Encrypt(const std::string& plain) const {
    const std::string nonce = RandomBytes(12);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // GCM adds no padding, so the ciphertext is as long as the plain text; the 16 extra bytes are
    // slack.
    std::string out(plain.size() + 16, '\0');
    int len = 0, fin = 0;
    unsigned char tag[16];
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
        throw EStratumError("Encryption failed");
    out.resize(static_cast<size_t>(len + fin));
    return Base64Encode(nonce + out + std::string(reinterpret_cast<char*>(tag), 16));
}

// At least 28 bytes are needed for the nonce and tag, so an encrypted empty password is exactly
// 28. The tag is set before the final step, which checks it; a wrong key or altered text gives
// nullopt.
std::optional<std::string> TPasswordCipher::Decrypt(const std::string& text) const {
    const auto raw = Base64Decode(text);
    if (!raw || raw->size() < 28) return std::nullopt;
    const std::string nonce = raw->substr(0, 12);
    const std::string body = raw->substr(12, raw->size() - 28);
    std::string tag = raw->substr(raw->size() - 16);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    std::string out(body.size() + 16, '\0');
    int len = 0, fin = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

// --- identifier cipher -----------------------------------------------------

// One context each way, keyed once. A function list encrypts an identifier
// for every row; the lock lets threads share a cipher, one call at a time.
struct TIdCipher::TContexts {
    // Held for a whole call, because a context carries state from its Init through Update to
    // Final.
    std::mutex mutex;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> encrypt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> decrypt;
};

namespace {

// Keys an AES-256-ECB context once, so each later call only restarts it; the key must hold at
// least 32 bytes, which SetSeed supplies as a SHA-256 digest.
std::unique_ptr<EVP_CIPHER_CTX, CtxFree> KeyedContext(const std::string& key, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), nullptr, encrypt ? 1 : 0) != 1)
        throw EStratumError("Cipher initialisation failed");
    return ctx;
}

// As Crypt, on a context that already holds its cipher and key.
std::string CryptKept(EVP_CIPHER_CTX* ctx, std::string_view in, bool encrypt) {
    // A new operation with the same key: whatever a failed call left behind is dropped.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        throw EStratumError("Cipher initialisation failed");
    // Leaves room for the padding block: a 10-byte identifier encrypts to 16 bytes and a 16-byte
    // one to 32.
    std::string out(in.size() + 32, '\0');
    int len1 = 0, len2 = 0;
    if (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len1,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len1, &len2) != 1)
        throw EStratumError(encrypt ? "Encryption failed" : "Decryption failed");
    out.resize(static_cast<size_t>(len1 + len2));
    return out;
}

}  // namespace

// The triple-DES key is the first 24 bytes of the passphrase's SHA-256; key_ starts empty, so
// encrypting throws until SetKey or SetSeed runs.
TIdCipher::TIdCipher(std::string seedPassphrase) : tdesKey_(Digest(EVP_sha256(), seedPassphrase).substr(0, 24)) {}

// Contexts are not shared: SetKey builds fresh ones from the key, so each copy has its own mutex
// and contexts.
TIdCipher::TIdCipher(const TIdCipher& other) : tdesKey_(other.tdesKey_) { SetKey(other.key_); }

TIdCipher& TIdCipher::operator=(const TIdCipher& other) {
    if (this != &other) {
        // SetKey runs before tdesKey_ changes, so a throw leaves this object as it was.
        SetKey(other.key_);
        tdesKey_ = other.tdesKey_;
    }
    return *this;
}

TIdCipher::~TIdCipher() = default;

// An empty key leaves no contexts, making the cipher keyless again.
void TIdCipher::SetKey(const std::string& key) {
    // The contexts are made before anything changes, so that a failure leaves
    // no key paired with the contexts of another.
    std::unique_ptr<TContexts> contexts;
    if (!key.empty()) {
        contexts = std::make_unique<TContexts>();
        contexts->encrypt = KeyedContext(key, true);
        contexts->decrypt = KeyedContext(key, false);
    }
    key_ = key;
    contexts_ = std::move(contexts);
}

// Encrypts the seed with triple DES under the passphrase-derived key and takes the SHA-256 of the
// result as the 32-byte AES key, so the same passphrase and seed always give the same key.
void TIdCipher::SetSeed(const std::string& seed) {
    const std::string encrypted = Crypt(EVP_des_ede3_ecb(), tdesKey_, seed, true);
    SetKey(Digest(EVP_sha256(), encrypted));
}

// ECB under a fixed key with no nonce makes the result repeatable: one identifier always gives the
// same Base64 text under one key.
std::string TIdCipher::EncryptString(const std::string& plain) const {
    if (key_.empty() || !contexts_) throw EStratumError("The identifier cipher has no key");
    std::lock_guard<std::mutex> lock(contexts_->mutex);
    return Base64Encode(CryptKept(contexts_->encrypt.get(), plain, true));
}

// The Base64 is checked before the lock is taken; a decryption whose padding does not check out
// throws from CryptKept.
std::string TIdCipher::DecryptString(const std::string& text) const {
    if (key_.empty() || !contexts_) throw EStratumError("The identifier cipher has no key");
    const auto raw = Base64Decode(text);
    if (!raw) throw EStratumError("Not an encrypted identifier: " + text);
    std::lock_guard<std::mutex> lock(contexts_->mutex);
    return CryptKept(contexts_->decrypt.get(), *raw, false);
}

}  // namespace stratum
