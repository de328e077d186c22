#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "config/config_file.h"
#include "config/vault.h"
#include "config/vault_crypto.h"
#include "config/vault_session.h"
#include "platform/credential_store.h"
#include "test_home.h"
#include "util/base64.h"

namespace zorvyn::config {
namespace {
namespace fs = std::filesystem;

const std::vector<VaultEntry> kEntries = {
    {"v1", "web", "hunter2"},
    {"v2", "", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"},
    {"v1", "duplicate id", "second"},
    {"v3", "unicode \xC3\xA9", "p\xC3\xA4ss: 'quoted' \"x\" #not-a-comment"},
};

// A blob sealed with our own cryptography around an arbitrary plaintext.
VaultBlob seal_plaintext(std::string_view plaintext, std::string_view password) {
  auto s = seal_vault_bytes(plaintext, password);
  EXPECT_TRUE(s);
  return VaultBlob{util::base64_encode_standard(s->salt), util::base64_encode_standard(s->nonce),
                   util::base64_encode_standard(s->ciphertext)};
}

TEST(Vault, SealAndOpenKeepOrderDuplicatesAndMultilineSecrets) {
  auto blob = seal_vault(kEntries, "pw");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->salt.size(), 44u);
  EXPECT_EQ(blob->nonce.size(), 16u);
  EXPECT_EQ(open_vault(*blob, "pw").value(), kEntries);
  auto again = seal_vault(kEntries, "pw");
  EXPECT_NE(again->salt, blob->salt);
  EXPECT_NE(again->nonce, blob->nonce);
  EXPECT_NE(again->ciphertext, blob->ciphertext);
  auto empty = seal_vault({}, "pw");
  EXPECT_TRUE(open_vault(*empty, "pw").value().empty());
}

TEST(Vault, OpenFailureTable) {
  const VaultBlob good = seal_vault(kEntries, "pw").value();
  auto with = [&](auto change) {
    VaultBlob b = good;
    change(b);
    return b;
  };
  const std::string salt31 = util::base64_encode_standard(std::string(31, 's'));
  struct Case {
    const char* name;
    VaultBlob blob;
    std::string password;
    std::string error;  // prefix
  } cases[] = {
      {"wrong password", good, "PW", "wrong_password"},
      {"empty ciphertext", with([](VaultBlob& b) { b.ciphertext = ""; }), "pw", "wrong_password"},
      {"ciphertext under 16 bytes",
       with([](VaultBlob& b) { b.ciphertext = util::base64_encode_standard("short"); }), "pw",
       "wrong_password"},
      {"altered ciphertext", with([](VaultBlob& b) { b.ciphertext[5] = b.ciphertext[5] == 'A' ? 'B' : 'A'; }),
       "pw", "wrong_password"},
      {"unpadded salt", with([](VaultBlob& b) { b.salt.pop_back(); }), "pw",
       "invalid vault salt: invalid length 43"},
      {"nonce of 9 bytes", with([](VaultBlob& b) { b.nonce.resize(12); }), "pw",
       "invalid vault nonce: expected 12 bytes, got 9"},
      {"16-byte nonce",
       with([](VaultBlob& b) { b.nonce = util::base64_encode_standard(std::string(16, 'n')); }), "pw",
       "invalid vault nonce: expected 12 bytes, got 16"},
      {"nonce not base64", with([](VaultBlob& b) { b.nonce = "????????????????"; }), "pw",
       "invalid vault nonce: invalid character '?' at offset 0"},
      {"truncated ciphertext base64", with([](VaultBlob& b) { b.ciphertext.pop_back(); }), "pw",
       "invalid vault ciphertext: invalid length"},
      {"salt of 31 bytes", with([&](VaultBlob& b) { b.salt = salt31; }), "pw", "wrong_password"},
      {"no header", seal_plaintext("entries: []\n", "pw"), "pw", "vault data is corrupted"},
      {"entry without secret", seal_plaintext("ZORVYN_VAULT_V1\nentries:\n- id: a\n", "pw"), "pw",
       "failed to parse vault: "},
      {"two documents", seal_plaintext("ZORVYN_VAULT_V1\nentries: []\n---\nentries: []\n", "pw"), "pw",
       "failed to parse vault: "},
      {"payload not UTF-8", seal_plaintext("ZORVYN_VAULT_V1\nentries: [\xFF]\n", "pw"), "pw",
       "failed to parse vault: "},
  };
  for (const auto& c : cases) {
    auto r = open_vault(c.blob, c.password);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.name << ": " << r.error().message;
    // No message ever carries a secret or the password.
    for (const char* secret : {"hunter2", "second", "pw", "PW"})
      EXPECT_EQ(r.error().message.find(secret), std::string::npos) << c.name << ": " << r.error().message;
  }
}

TEST(Vault, PayloadRulesNameDefaultsAndUnknownKeys) {
  struct Case {
    const char* payload;
    std::vector<VaultEntry> entries;
  } cases[] = {
      {"ZORVYN_VAULT_V1\n", {}},
      {"ZORVYN_VAULT_V1\nother: 1\n", {}},
      {"ZORVYN_VAULT_V1\nentries:\n- id: a\n  secret: s\n  extra: x\n", {{"a", "", "s"}}},
  };
  for (const auto& c : cases) {
    auto r = open_vault(seal_plaintext(c.payload, "pw"), "pw");
    ASSERT_TRUE(r) << c.payload << r.error().message;
    EXPECT_EQ(*r, c.entries) << c.payload;
  }
}

// ---- An independent implementation: Python's cryptography and hashlib (Debian's /usr/bin/python3).

std::string run_python(const std::string& script, const std::string& input) {
  char path[] = "/tmp/zorvyn-vault-py-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  ::close(fd);
  { std::ofstream(path) << input; }
  std::string cmd = "/usr/bin/python3 -c '" + script + "' < " + path;
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr) << "python3 missing";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  ::unlink(path);
  EXPECT_EQ(status, 0) << out;
  return out;
}

constexpr const char* kPythonOpen = R"PY(
import sys, base64, hashlib
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
pw, salt, nonce, ct = sys.stdin.read().split("\n")[:4]
key = hashlib.pbkdf2_hmac("sha256", pw.encode(), base64.b64decode(salt, validate=True), 100000, 32)
plain = AESGCM(key).decrypt(base64.b64decode(nonce, validate=True), base64.b64decode(ct, validate=True), None)
assert plain[:16] == b"ZORVYN_VAULT_V1\n", plain[:16]
sys.stdout.write(plain[16:].decode())
)PY";

constexpr const char* kPythonSeal = R"PY(
import sys, os, base64, hashlib
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
pw, salt_len = sys.stdin.read().split("\n")[:2]
salt = os.urandom(int(salt_len)); nonce = os.urandom(12)
key = hashlib.pbkdf2_hmac("sha256", pw.encode(), salt, 100000, 32)
payload = "entries:\n- id: py-1\n  name: from python\n  secret: |\n    line one\n    line two\n- id: py-2\n  secret: s2\n"
ct = AESGCM(key).encrypt(nonce, b"ZORVYN_VAULT_V1\n" + payload.encode(), None)
print(base64.b64encode(salt).decode()); print(base64.b64encode(nonce).decode()); print(base64.b64encode(ct).decode())
)PY";

TEST(VaultCrossCheck, OurBlobOpensInPython) {
  auto blob = seal_vault(kEntries, "p\xC3\xA4ssword");
  ASSERT_TRUE(blob);
  const std::string yaml = run_python(
      kPythonOpen, "p\xC3\xA4ssword\n" + blob->salt + "\n" + blob->nonce + "\n" + blob->ciphertext + "\n");
  // The payload Python decrypted reads back as our entries.
  auto payload = VaultPayload::deserialize_yaml(yaml);
  ASSERT_TRUE(payload) << yaml;
  EXPECT_EQ(payload->entries, kEntries);
}

TEST(VaultCrossCheck, PythonBlobOpensHereWithAnySaltLength) {
  for (const char* salt_len : {"32", "0", "31", "33"}) {
    const std::string out = run_python(kPythonSeal, std::string("pw\n") + salt_len + "\n");
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      f.push_back(out.substr(start, nl - start));
    ASSERT_EQ(f.size(), 3u) << out;
    auto entries = open_vault(VaultBlob{f[0], f[1], f[2]}, "pw");
    ASSERT_TRUE(entries) << salt_len << ": " << entries.error().message;
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0], (VaultEntry{"py-1", "from python", "line one\nline two\n"}));
    EXPECT_EQ((*entries)[1], (VaultEntry{"py-2", "", "s2"}));
    EXPECT_EQ(open_vault(VaultBlob{f[0], f[1], f[2]}, "other").error().message, "wrong_password");
  }
}

// ---- Vault session and commands, with the in-memory credential store.

class VaultSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<platform::MemoryCredentialStore>();
    use_credential_store(store_);
  }
  void TearDown() override { use_credential_store(nullptr); }

  static ZorvynConfig sealed_config(std::string_view password,
                                    const std::vector<VaultEntry>& entries = kEntries) {
    ZorvynConfig c = ZorvynConfig::make_default();
    c.vault = seal_vault(entries, password).value();
    return c;
  }
  static ZorvynConfig remembering(ZorvynConfig c, std::int64_t until) {
    GeneralSettings g;
    g.rememberVault = true;
    g.rememberVaultDuration = until;
    c.generalSettings = g;
    return c;
  }
  std::optional<std::string> remembered() {
    return store_->stored(kVaultCredentialService, kVaultCredentialUser);
  }

  testing::TestHome home_;
  std::shared_ptr<platform::MemoryCredentialStore> store_;
};

TEST_F(VaultSessionTest, FirstStartSealsUnderTheDefaultPassword) {
  ZorvynConfig c = ZorvynConfig::make_default();
  auto first = vault_auto_unlock(c);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->entries.empty());
  EXPECT_TRUE(first->is_default_password);
  EXPECT_FALSE(first->is_remembered);
  EXPECT_EQ(first->to_json().dump(), R"({"entries":[],"isDefaultPassword":true,"isRemembered":false})");
  auto saved = vault_set_entries(c, {{"v1", "web", "s1"}});
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->vault);
  EXPECT_EQ(load_config()->vault, saved->vault);
  EXPECT_EQ(open_vault(*saved->vault, default_vault_password()).value().size(), 1u);
  auto again = vault_auto_unlock(*saved);
  EXPECT_TRUE(again->is_default_password);
  EXPECT_EQ(again->entries[0].secret, "s1");
  EXPECT_EQ(lookup_vault_secret("v1").value(), "s1");
}

TEST_F(VaultSessionTest, LookupRules) {
  set_current_vault_password("pw");
  EXPECT_EQ(lookup_vault_secret("v1").error().message, "vault is empty");  // no file at all
  ASSERT_TRUE(save_config(sealed_config("pw")));
  EXPECT_EQ(lookup_vault_secret("v1").value(), "hunter2");  // the first of two entries with the id
  EXPECT_EQ(lookup_vault_secret("V1").error().message, "vault entry not found");
  set_current_vault_password("other");
  EXPECT_EQ(lookup_vault_secret("v1").error().message, "wrong_password");
  std::ofstream(config_path()) << "version: 3\n";
  EXPECT_EQ(lookup_vault_secret("v1").error().message,
            "unsupported config version 3 (this app supports up to 2)");
}

TEST_F(VaultSessionTest, UserPasswordWithoutRememberingNeedsUnlock) {
  const ZorvynConfig c = sealed_config("user-pw");
  auto auto_r = vault_auto_unlock(c);
  ASSERT_TRUE(auto_r);
  EXPECT_EQ(auto_r->to_json().dump(), R"({"entries":[],"isDefaultPassword":false,"isRemembered":false})");
  EXPECT_EQ(vault_unlock(c, "nope", false).error().message, "wrong_password");
  EXPECT_EQ(vault_unlock(ZorvynConfig::make_default(), "user-pw", false).error().message,
            "vault has no entries");
  auto ok = vault_unlock(c, "user-pw", false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->entries, kEntries);
  EXPECT_FALSE(ok->is_remembered);
  EXPECT_FALSE(remembered());
}

TEST_F(VaultSessionTest, RememberingTable) {
  const std::int64_t now = now_epoch_ms();
  struct Case {
    const char* name;
    bool remember_on;
    std::int64_t until;
    std::optional<std::string> stored;
    bool opens;
  } cases[] = {
      {"valid and right", true, now + 60'000, "user-pw", true},
      {"expired a millisecond ago", true, now - 1, "user-pw", false},
      {"setting off", false, now + 60'000, "user-pw", false},
      {"stale password", true, now + 60'000, "old-pw", false},
      {"nothing stored", true, now + 60'000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    store_ = std::make_shared<platform::MemoryCredentialStore>();
    use_credential_store(store_);
    if (c.stored) store_->put(kVaultCredentialService, kVaultCredentialUser, *c.stored);
    ZorvynConfig cfg = remembering(sealed_config("user-pw"), c.until);
    cfg.generalSettings->rememberVault = c.remember_on;
    auto r = vault_auto_unlock(cfg);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->is_remembered, c.opens) << c.name;
    EXPECT_FALSE(r->is_default_password) << c.name;
    EXPECT_EQ(r->entries.empty(), !c.opens) << c.name;
    EXPECT_EQ(remembered(), c.stored) << c.name;  // an expired credential is not deleted here
  }
}

TEST_F(VaultSessionTest, DamagedVaultIsAnErrorWrongDefaultIsNot) {
  ZorvynConfig c = sealed_config("user-pw");
  c.vault->ciphertext = "not base64!";
  auto r = vault_auto_unlock(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("invalid vault ciphertext: ")) << r.error().message;
}

TEST_F(VaultSessionTest, UnlockRemembersOrForgets) {
  const ZorvynConfig c = sealed_config("user-pw");
  EXPECT_TRUE(vault_unlock(c, "user-pw", true)->is_remembered);
  EXPECT_EQ(remembered(), "user-pw");
  EXPECT_FALSE(vault_unlock(c, "user-pw", false)->is_remembered);
  EXPECT_FALSE(remembered());

  store_->set_refuse_writes(true);
  ::testing::internal::CaptureStderr();
  auto refused = vault_unlock(c, "user-pw", true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->is_remembered);
  EXPECT_EQ(err, "[vault] unable to remember vault password: the collection is locked\n");

  store_->set_available(false);
  ::testing::internal::CaptureStderr();
  auto no_store = vault_unlock(c, "user-pw", true);
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(no_store);
  EXPECT_FALSE(no_store->is_remembered);
  EXPECT_TRUE(err.starts_with("[vault] vault credential store unavailable: ")) << err;
  EXPECT_EQ(err.find("user-pw"), std::string::npos);
  EXPECT_TRUE(vault_unlock(c, "user-pw", false));  // forgetting without a store is silent
  set_current_vault_password("user-pw");
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(lookup_vault_secret("v2").value(), kEntries[1].secret);
}

TEST_F(VaultSessionTest, ChangePassword) {
  // Without a vault and without currentPassword: any session password will do.
  set_current_vault_password("whatever");
  auto created = vault_change_password(ZorvynConfig::make_default(), std::nullopt, "new-pw");
  ASSERT_TRUE(created);
  EXPECT_TRUE(open_vault(*created->vault, "new-pw").value().empty());

  const ZorvynConfig c = remembering(sealed_config("old-pw"), now_epoch_ms() + 60'000);
  EXPECT_EQ(vault_change_password(c, "bad", "new-pw").error().message, "wrong_password");
  auto changed = vault_change_password(c, "old-pw", "new-pw");
  ASSERT_TRUE(changed);
  EXPECT_EQ(open_vault(*changed->vault, "new-pw").value(), kEntries);
  EXPECT_EQ(load_config()->vault, changed->vault);
  EXPECT_EQ(remembered(), "new-pw");  // remembering is valid: the new password replaces the old
  EXPECT_EQ(lookup_vault_secret("v1").value(), "hunter2");

  // A failed save changes neither the session nor the store nor the file.
  ZorvynConfig v3 = c;
  v3.version = 3;
  EXPECT_EQ(vault_change_password(v3, "old-pw", "third").error().message,
            "cannot save unsupported config version 3 (max supported: 2)");
  EXPECT_EQ(remembered(), "new-pw");
  EXPECT_EQ(lookup_vault_secret("v1").value(), "hunter2");

  ZorvynConfig not_remembering = *changed;
  not_remembering.generalSettings.reset();
  ASSERT_TRUE(vault_change_password(not_remembering, std::nullopt, "fourth"));
  EXPECT_FALSE(remembered());
}

}  // namespace
}  // namespace zorvyn::config
