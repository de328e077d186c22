// Cryptography and base64 under the vault; the records-level vault tests are in vault_test.cpp.
#include <gtest/gtest.h>

#include "config/vault_crypto.h"
#include "util/base64.h"

namespace zorvyn::config {
namespace {

std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xFF\xFE\xFD", "//79"}};
  for (const auto& c : cases) {
    EXPECT_EQ(util::base64_encode_standard(c.bytes), c.text);
    auto back = util::base64_decode_standard(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, StrictDecodingRefusesEveryNonCanonicalForm) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"Zg", "invalid length 2"},         // padding left out
      {"Zm9vY", "invalid length 5"},      // truncated
      {"Zh==", "invalid trailing bits"},  // non-zero bits after the last byte
      {"Zm9=", "invalid trailing bits"},
      {"Z===", "invalid padding"},
      {"Zg=a", "invalid padding"},  // "=" inside the data
      {"Zm9v\n", "invalid length 5"},
      {"Zm 9", "invalid character 0x20 at offset 2"},  // white space
      {"Zm-_", "invalid character '-' at offset 2"},   // URL-safe alphabet
      {"====", "invalid padding"},
  };
  for (const auto& c : cases) {
    auto r = util::base64_decode_standard(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(VaultCrypto, Pbkdf2MatchesKnownVectorAndTakesAnySaltLength) {
  // PBKDF2-HMAC-SHA256("password", "salt", 100000, 32), as computed by Python's hashlib.
  VaultKey key;
  derive_vault_key("password", "salt", key);
  EXPECT_EQ(hex({reinterpret_cast<const char*>(key.data()), kVaultKeyLen}),
            "0394a2ede332c9a13eb82e9b24631604c31df978b4e2f0fbd2c549944f9d79a5");
  VaultKey empty_salt;
  derive_vault_key("password", "", empty_salt);  // an empty salt still derives a key
  EXPECT_NE(hex({reinterpret_cast<const char*>(empty_salt.data()), kVaultKeyLen}),
            hex({reinterpret_cast<const char*>(key.data()), kVaultKeyLen}));
}

TEST(VaultCrypto, SealOpensWithTheSamePasswordOnly) {
  auto sealed = seal_vault_bytes("ZORVYN_VAULT_V1\nentries: []\n", "pw");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->salt.size(), kVaultSaltLen);
  EXPECT_EQ(sealed->nonce.size(), kVaultNonceLen);
  EXPECT_EQ(sealed->ciphertext.size(), 28u + kVaultTagLen);
  VaultKey right, wrong;
  derive_vault_key("pw", sealed->salt, right);
  derive_vault_key("pW", sealed->salt, wrong);
  EXPECT_EQ(open_vault_bytes(sealed->ciphertext, sealed->nonce, right).value(),
            "ZORVYN_VAULT_V1\nentries: []\n");
  EXPECT_EQ(open_vault_bytes(sealed->ciphertext, sealed->nonce, wrong).error().message, "wrong_password");
  std::string flipped = sealed->ciphertext;
  flipped[3] ^= 1;
  EXPECT_EQ(open_vault_bytes(flipped, sealed->nonce, right).error().message, "wrong_password");
  EXPECT_EQ(open_vault_bytes(sealed->ciphertext.substr(0, 15), sealed->nonce, right).error().message,
            "wrong_password");
  EXPECT_EQ(open_vault_bytes("", sealed->nonce, right).error().message, "wrong_password");
}

}  // namespace
}  // namespace zorvyn::config
