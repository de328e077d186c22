/*
 * Turns vault entries into a storable blob and back. Sealing writes the entries as YAML, puts
 * kVaultHeader in front, has vault_crypto encrypt the whole and encodes the three parts as base64.
 * Opening runs the same steps backwards, so header, encoding and payload format must change on
 * both sides together.
 */
#include "config/vault.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "config/vault_crypto.h"
#include "util/base64.h"

namespace zorvyn::config {
namespace {

// Wipes the plaintext (it holds every secret) however the function leaves.
class WipeOnExit final {
 public:
  // Only a reference is kept, so declare the guard after its string; it then runs while the string
  // still exists.
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { OPENSSL_cleanse(s_.data(), s_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

}  // namespace

Result<VaultBlob> seal_vault(const std::vector<VaultEntry>& entries, std::string_view password) {
  auto yaml = VaultPayload::serialize_yaml(VaultPayload{entries});
  if (!yaml) return fail("failed to serialize vault: ", yaml.error());
  WipeOnExit wipe_yaml(*yaml);
  std::string plaintext;
  WipeOnExit wipe_plain(plaintext);
  // Reserving the full size keeps the appends from reallocating, which would leave secrets in
  // freed memory that the guard can't reach.
  plaintext.reserve(kVaultHeader.size() + yaml->size());
  plaintext.append(kVaultHeader);
  plaintext.append(*yaml);
  auto sealed = seal_vault_bytes(plaintext, password);
  if (!sealed) return std::unexpected(sealed.error());
  return VaultBlob{util::base64_encode_standard(sealed->salt), util::base64_encode_standard(sealed->nonce),
                   util::base64_encode_standard(sealed->ciphertext)};
}

Result<std::vector<VaultEntry>> open_vault(const VaultBlob& blob, std::string_view password) {
  auto salt = util::base64_decode_standard(blob.salt);
  if (!salt) return fail("invalid vault salt: ", salt.error());
  auto nonce = util::base64_decode_standard(blob.nonce);
  if (!nonce) return fail("invalid vault nonce: ", nonce.error());
  auto ciphertext = util::base64_decode_standard(blob.ciphertext);
  if (!ciphertext) return fail("invalid vault ciphertext: ", ciphertext.error());
  // The key is derived before the nonce length is judged, so every malformed-but-decodable blob
  // costs the same as a real attempt.
  VaultKey key;
  derive_vault_key(password, *salt, key);
  if (nonce->size() != kVaultNonceLen)
    return fail(fmt::format("invalid vault nonce: expected {} bytes, got {}", kVaultNonceLen, nonce->size()));
  auto plaintext = open_vault_bytes(*ciphertext, *nonce, key);
  if (!plaintext) return std::unexpected(plaintext.error());
  WipeOnExit wipe(*plaintext);
  // The tag has already matched here, so a missing header means wrong content, not a wrong
  // password. Passing the check also keeps the substr below within range.
  if (!std::string_view(*plaintext).starts_with(kVaultHeader)) return fail("vault data is corrupted");
  auto payload = VaultPayload::deserialize_yaml(std::string_view(*plaintext).substr(kVaultHeader.size()));
  if (!payload) return fail("failed to parse vault: ", payload.error());
  // A member of a local is not moved implicitly; without std::move the secrets would be copied.
  return std::move(payload->entries);
}

}  // namespace zorvyn::config
