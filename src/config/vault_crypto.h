#pragma once
// The cryptography under the vault, apart from its records: PBKDF2-HMAC-SHA256 key derivation and
// AES-256-GCM sealing of the plaintext. Pure functions; any thread.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::config {

inline constexpr int kVaultKdfIterations = 100'000;
inline constexpr std::size_t kVaultKeyLen = 32;
inline constexpr std::size_t kVaultSaltLen = 32;
inline constexpr std::size_t kVaultNonceLen = 12;
inline constexpr std::size_t kVaultTagLen = 16;

// Wiped when it goes out of scope.
class VaultKey final {
 public:
  VaultKey() = default;
  ~VaultKey();
  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kVaultKeyLen> bytes_{};
};

// PBKDF2-HMAC-SHA256, 100,000 iterations, over the password's UTF-8 bytes; any salt length.
void derive_vault_key(std::string_view password, std::string_view salt, VaultKey& key);

// The raw sealed form: salt, nonce, ciphertext || tag (bytes, not yet base64).
struct SealedBytes {
  std::string salt;
  std::string nonce;
  std::string ciphertext;
};

// Fresh salt and nonce, key derivation, AES-256-GCM without associated data.
// Errors: "vault encryption failed: {}".
Result<SealedBytes> seal_vault_bytes(std::string_view plaintext, std::string_view password);

// AES-256-GCM under `key` with a fresh random nonce of kVaultNonceLen bytes; no associated data.
// Errors: "encryption failed: {}".
Result<SealedBytes> seal_bytes_with_key(std::string_view plaintext, const VaultKey& key);

// Decrypts `ciphertext` (with its tag) under `key`. Errors: "wrong_password" for a short
// ciphertext, a tag mismatch or a length beyond the cipher's limit.
Result<std::string> open_vault_bytes(std::string_view ciphertext, std::string_view nonce,
                                     const VaultKey& key);

}  // namespace zorvyn::config
