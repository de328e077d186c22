/*
 * Derives vault keys from passwords and encrypts or decrypts bytes with AES-256-GCM through
 * OpenSSL. Sealing draws a salt, derives the key, then encrypts under a new nonce and returns all
 * three parts. Opening takes a key the caller has already derived from the stored salt. The tag
 * sits in the last 16 bytes of the ciphertext, and both directions rely on that layout.
 */
#include "config/vault_crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace zorvyn::config {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reports the oldest queued error and drops the rest, so a later failure can't pick up a stale
// cause.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// EVP takes int lengths.
constexpr std::size_t kMaxCipherInput = INT_MAX - kVaultTagLen;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

VaultKey::~VaultKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

// The same password, salt and iteration count must give the same key again. VaultBlob doesn't
// store the count, so changing kVaultKdfIterations would make existing vaults unreadable.
void derive_vault_key(std::string_view password, std::string_view salt, VaultKey& key) {
  // PKCS5_PBKDF2_HMAC only fails on allocation failure or absurd lengths, neither possible here.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                    static_cast<int>(salt.size()), kVaultKdfIterations, EVP_sha256(),
                    static_cast<int>(kVaultKeyLen), key.data());
}

// Leaves `salt` empty, since the key is given; seal_vault_bytes fills it in afterwards.
Result<SealedBytes> seal_bytes_with_key(std::string_view plaintext, const VaultKey& key) {
  auto encryption_failed = [](std::string cause) { return fail("encryption failed: " + cause); };
  if (plaintext.size() > kMaxCipherInput) return encryption_failed("plaintext too long");
  SealedBytes out;
  out.nonce.resize(kVaultNonceLen);
  // GCM loses its protection if a nonce repeats under one key, so each call draws its own.
  if (RAND_bytes(bytes(out.nonce), static_cast<int>(kVaultNonceLen)) != 1)
    return encryption_failed(openssl_error_text());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return encryption_failed(openssl_error_text());
  // GCM adds no padding: 100 bytes of plaintext give 100 bytes of ciphertext, with the tag at
  // offset 100 and a total of 116.
  out.ciphertext.resize(plaintext.size() + kVaultTagLen);
  int len = 0, fin = 0;
  // The order matters: cipher, nonce length, then key and nonce. The tag can be fetched only after
  // the final call.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kVaultNonceLen), nullptr) !=
          1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(out.nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out.ciphertext), &len, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out.ciphertext) + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kVaultTagLen),
                          bytes(out.ciphertext) + plaintext.size()) != 1)
    return encryption_failed(openssl_error_text());
  return out;
}

Result<SealedBytes> seal_vault_bytes(std::string_view plaintext, std::string_view password) {
  std::string salt(kVaultSaltLen, '\0');
  if (RAND_bytes(bytes(salt), static_cast<int>(kVaultSaltLen)) != 1)
    return fail("vault encryption failed: " + openssl_error_text());
  VaultKey key;
  derive_vault_key(password, salt, key);
  auto sealed = seal_bytes_with_key(plaintext, key);
  // The inner message already starts with "encryption failed: ", so this prefix completes "vault
  // encryption failed: ...".
  if (!sealed) return fail("vault " + sealed.error().message);
  sealed->salt = std::move(salt);
  return sealed;
}

Result<std::string> open_vault_bytes(std::string_view ciphertext, std::string_view nonce,
                                     const VaultKey& key) {
  // The lower bound keeps the unsigned subtraction below from wrapping, as 10 - 16 would. Exactly
  // 16 bytes is valid and means an empty plaintext.
  if (ciphertext.size() < kVaultTagLen || ciphertext.size() > kMaxCipherInput + kVaultTagLen)
    return fail(ErrorKind::WrongPassword, "wrong_password");
  const std::size_t body = ciphertext.size() - kVaultTagLen;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return fail(ErrorKind::WrongPassword, "wrong_password");
  std::string plain(body, '\0');
  std::string tag(ciphertext.substr(body));
  int len = 0, fin = 0;
  // EVP_DecryptFinal_ex checks the tag in constant time.
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(ciphertext), static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kVaultTagLen), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &fin) == 1;
  // A failed attempt may leave entries in the thread's error queue, which openssl_error_text would
  // later report as its own cause.
  ERR_clear_error();
  if (!ok) {
    // Decryption writes its output before the tag is checked, so on failure `plain` may hold
    // unverified bytes that must not outlive the call.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(ErrorKind::WrongPassword, "wrong_password");
  }
  return plain;
}

}  // namespace zorvyn::config
