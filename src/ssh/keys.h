#pragma once
// SSH private and public keys in memory: the OpenSSH private-key format ("openssh-key-v1", plain or
// "aes256-ctr" under "bcrypt" key derivation), read and written by our own codec; PEM keys (PKCS#1,
// PKCS#8, SEC1, encrypted ones included) read through OpenSSL; generation; OpenSSH public-key lines.
// Key types: Ed25519, RSA, ECDSA on NIST P-256/384/521. Nothing here touches a file, logs or keeps
// state; every function may be called from any thread. Error texts never carry key material or a
// passphrase.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

struct evp_pkey_st;

namespace zorvyn::ssh {

// The cause texts that callers and tests rely on.
inline constexpr std::string_view kUnsupportedAlgorithm = "unknown or unsupported algorithm";
inline constexpr std::string_view kCryptoError = "cryptographic error";

// A byte string that is wiped when it goes away (decrypted key sections, private-key texts).
class SecretString final {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  ~SecretString() { wipe(); }
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  const std::string& str() const { return s_; }
  std::string& mut() { return s_; }

 private:
  void wipe();
  std::string s_;
};

enum class KeyType { Ed25519, Rsa, EcdsaP256, EcdsaP384, EcdsaP521 };

// "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
std::string_view key_type_name(KeyType type);

// One private key (OpenSSL's key object) with its comment. Movable, not copyable.
class PrivateKey final {
 public:
  PrivateKey(KeyType type, evp_pkey_st* pkey, std::string comment = {});  // takes ownership
  ~PrivateKey();
  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  KeyType type() const { return type_; }
  evp_pkey_st* pkey() const { return pkey_; }
  const std::string& comment() const { return comment_; }
  void set_comment(std::string comment) { comment_ = std::move(comment); }

 private:
  KeyType type_;
  evp_pkey_st* pkey_;
  std::string comment_;
};

// Default sizes when `bits` names none of the offered ones.
inline constexpr std::uint32_t kDefaultRsaBits = 4096;
inline constexpr std::uint32_t kDefaultEcdsaBits = 256;

enum class KeyKind { Ed25519, Rsa, Ecdsa };

// Generates a fresh key with an empty comment. RSA: 2048, 3072 or 4096 bits as `bits` says, else
// 4096, exponent 65537, exactly that many modulus bits. ECDSA: the curve P-256, P-384 or P-521 as
// `bits` says (256/384/521), else P-256. Ed25519 ignores `bits`.
Result<PrivateKey> generate_private_key(KeyKind kind, std::uint32_t bits);

// The public key in the SSH wire encoding.
Result<std::string> public_key_blob(const PrivateKey& key);
// "<algorithm> <base64 blob>" plus " <comment>" when the comment is not empty; no line ending.
Result<std::string> public_key_line(const PrivateKey& key);
// "SHA256:<unpadded base64 of the blob's SHA-256>", as ssh-keygen -l prints it.
std::string public_key_fingerprint(std::string_view blob);

// The private-key text in the OpenSSH format: armour with the "OPENSSH PRIVATE KEY" label, 70-column
// Base64, LF line ends. An empty passphrase writes it unencrypted; otherwise "aes256-ctr" with a
// "bcrypt" key from 16 random salt bytes and 16 rounds. A fresh random check value each time.
Result<SecretString> encode_openssh_private_key(const PrivateKey& key, std::string_view passphrase);

// A parsed OpenSSH private-key file whose private section may still be encrypted.
class OpensshKeyFile final {
 public:
  bool encrypted() const { return cipher_ != "none"; }
  std::uint32_t kdf_rounds() const { return rounds_; }  // 0 when not encrypted
  // Decodes the private section; `passphrase` is used only when the file is encrypted (where an
  // empty one fails). A wrong passphrase fails with kCryptoError.
  Result<PrivateKey> decode(std::string_view passphrase) const;

 private:
  friend Result<OpensshKeyFile> parse_openssh_private_key(std::string_view text);
  std::string cipher_;
  std::string salt_;
  std::uint32_t rounds_ = 0;
  std::string public_blob_;
  std::string private_section_;  // still encrypted when encrypted() is true
};

// Reads the armour (exactly the "OPENSSH PRIVATE KEY" label), the Base64 body and the container up
// to the private section. An unknown cipher or KDF fails with kUnsupportedAlgorithm.
Result<OpensshKeyFile> parse_openssh_private_key(std::string_view text);

// Reads a PEM private key through OpenSSL: "RSA PRIVATE KEY", "EC PRIVATE KEY", "PRIVATE KEY" and
// "ENCRYPTED PRIVATE KEY" (traditional and PKCS#8 encryption with `passphrase`). PEM carries no
// comment: the key's comment is empty.
Result<PrivateKey> read_pem_private_key(std::string_view text, std::string_view passphrase);

// Whatever the key text holds, OpenSSH or PEM: what key authentication reads (after
// normalize_key_text). The failure kind lets each caller word its own text around the message, which
// is the cause alone: PassphraseRequired for an encrypted key without a passphrase, Crypto for one the
// passphrase did not open, Other for a text that holds no key read here. A passphrase given for an
// unencrypted key is ignored. To authenticate from memory, hand libssh2
// encode_openssh_private_key(key, "") (an unencrypted copy that wipes itself) and public_key_blob.
Result<PrivateKey> read_private_key(std::string_view text, std::optional<std::string_view> passphrase);

// Repairs key text whose line breaks were lost (a key pasted as one line): such armour is rebuilt
// with the body in 70-column lines. Every text then gets LF line ends and a final LF. Never fails.
std::string normalize_key_text(std::string_view text);

}  // namespace zorvyn::ssh

namespace zorvyn::ssh {
// `text` without leading and trailing Unicode white space (invalid UTF-8 counts as not white).
std::string_view trim_unicode_space(std::string_view text);
}  // namespace zorvyn::ssh
