// The key codec against the reference tools: bcrypt_pbkdf against python3-bcrypt and published
// vectors, our keys read by ssh-keygen, ssh-keygen's keys read by us.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ssh/bcrypt_pbkdf.h"
#include "ssh/keys.h"

namespace zorvyn::ssh {
namespace {
namespace fs = std::filesystem;

// Runs a shell command; fails the test when it cannot be run at all.
std::string run(const std::string& cmd, int* status = nullptr) {
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr) << cmd;
  if (!p) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status)
    *status = rc;
  else
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

std::string hex(std::span<const std::uint8_t> b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

std::string pbkdf_hex(std::string_view pass, std::string_view salt, std::uint32_t rounds, std::size_t len) {
  std::vector<std::uint8_t> out(len);
  auto ok = bcrypt_pbkdf({reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size()},
                         {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, rounds, out);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return hex(out);
}

TEST(BcryptPbkdf, MatchesThePublishedVector) {
  EXPECT_EQ(pbkdf_hex("password", "salt", 4, 32),
            "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9");
}

// Output lengths below, at and across the 32-byte block, and the 48 bytes that key files use.
TEST(BcryptPbkdf, MatchesPythonBcryptKdf) {
  struct Case {
    std::string pass, salt;
    std::uint32_t rounds;
    std::size_t len;
  };
  const std::vector<Case> cases = {
      {"password", "salt", 4, 1},
      {"password", std::string("\0", 1), 4, 16},
      {"passphrase", "0123456789abcdef", 16, 48},
      {std::string(100, 'p'), std::string(70, 's'), 2, 64},
      {"\xc3\xa4 space ", "x", 1, 100},
      {"pw", "salty", 3, 512},
  };
  for (const auto& c : cases) {
    auto py_bytes = [](const std::string& s) {
      std::string out = "bytes.fromhex('";
      out += hex({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
      return out + "')";
    };
    const std::string cmd = "/usr/bin/python3 -W ignore -c \"import bcrypt; print(bcrypt.kdf(" +
                            py_bytes(c.pass) + ", " + py_bytes(c.salt) + ", " + std::to_string(c.len) + ", " +
                            std::to_string(c.rounds) + ").hex())\"";
    std::string expected = run(cmd);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    ASSERT_EQ(expected.size(), 2 * c.len) << "python3-bcrypt is missing: " << cmd;
    EXPECT_EQ(pbkdf_hex(c.pass, c.salt, c.rounds, c.len), expected) << c.len;
  }
}

TEST(BcryptPbkdf, RefusesWhatTheReferenceRefuses) {
  std::vector<std::uint8_t> out(32), big(kBcryptPbkdfMaxOutput + 1);
  const std::uint8_t b[1] = {1};
  EXPECT_FALSE(bcrypt_pbkdf(b, b, 0, out));
  EXPECT_FALSE(bcrypt_pbkdf({}, b, 1, out));
  EXPECT_FALSE(bcrypt_pbkdf(b, {}, 1, out));
  EXPECT_FALSE(bcrypt_pbkdf(b, b, 1, big));
}

class KeyInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorvyn-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write_private(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);  // ssh-keygen refuses open keys
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string first_line(std::string s) { return s.substr(0, s.find('\n')); }
  static std::string without_comment(const std::string& line) {
    const auto sp = line.find(' ', line.find(' ') + 1);
    return line.substr(0, sp);
  }

  fs::path dir_;
};

struct Made {
  KeyKind kind;
  std::uint32_t bits;
  std::string_view name;
};
constexpr Made kMade[] = {{KeyKind::Ed25519, 0, "ssh-ed25519"},
                          {KeyKind::Rsa, 2048, "ssh-rsa"},
                          {KeyKind::Ecdsa, 256, "ecdsa-sha2-nistp256"},
                          {KeyKind::Ecdsa, 384, "ecdsa-sha2-nistp384"},
                          {KeyKind::Ecdsa, 521, "ecdsa-sha2-nistp521"}};

TEST_F(KeyInterop, SshKeygenReadsOurKeysWithAndWithoutPassphrase) {
  int n = 0;
  for (const Made& m : kMade) {
    for (const std::string pass : {"", "our pass"}) {
      auto key = generate_private_key(m.kind, m.bits);
      ASSERT_TRUE(key) << m.name;
      key->set_comment("me@host  x");
      auto text = encode_openssh_private_key(*key, pass);
      ASSERT_TRUE(text);
      auto line = public_key_line(*key);
      ASSERT_TRUE(line);
      EXPECT_TRUE(line->starts_with(std::string(m.name) + " ")) << *line;
      const fs::path p = write_private("ours" + std::to_string(n++), text->str());
      const std::string printed = run("ssh-keygen -y -P '" + pass + "' -f " + p.string() + " 2>&1");
      EXPECT_EQ(first_line(printed), *line) << m.name << " pass=" << !pass.empty();
      // The file reads back through our own reader to the same line.
      auto back = read_private_key(text->str(), pass);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(public_key_line(*back).value_or(""), *line);
    }
  }
}

TEST_F(KeyInterop, RsaBitsAreHonouredAndDefaultTo4096) {
  for (const auto& [bits, want] : {std::pair{3072u, 3072}, {4096u, 4096}, {1024u, 4096}}) {
    auto key = generate_private_key(KeyKind::Rsa, bits);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key->pkey()), want) << bits;
  }
  for (const auto& [bits, want] : {std::pair{384u, KeyType::EcdsaP384}, {4096u, KeyType::EcdsaP256}}) {
    auto key = generate_private_key(KeyKind::Ecdsa, bits);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type(), want) << bits;
  }
}

TEST_F(KeyInterop, WeReadSshKeygenKeysInEveryFormat) {
  struct Theirs {
    std::string args;
    std::string format;
  };
  const std::vector<Theirs> theirs = {
      {"-t ed25519", "RFC4716"},      {"-t rsa -b 2048", "RFC4716"},  {"-t ecdsa -b 256", "RFC4716"},
      {"-t ecdsa -b 384", "RFC4716"}, {"-t ecdsa -b 521", "RFC4716"}, {"-t rsa -b 2048", "PEM"},
      {"-t ecdsa -b 256", "PEM"},     {"-t rsa -b 2048", "PKCS8"},    {"-t ecdsa -b 521", "PKCS8"}};
  int n = 0;
  for (const auto& t : theirs) {
    for (const std::string pass : {"", "their secret"}) {
      const fs::path p = dir_ / ("theirs" + std::to_string(n++));
      run("ssh-keygen -q " + t.args + " -m " + t.format + " -a 16 -N '" + pass + "' -C 'their comment' -f " +
          p.string());
      const std::string text = slurp(p), pub = first_line(slurp(p.string() + ".pub"));
      const std::string label = t.args + " " + t.format + " pass=" + std::to_string(!pass.empty());
      auto key = read_private_key(normalize_key_text(text), pass);
      ASSERT_TRUE(key) << label << ": " << key.error().message;
      if (t.format == "RFC4716") {
        EXPECT_EQ(public_key_line(*key).value_or(""), pub) << label;  // comment included
        auto file = parse_openssh_private_key(text);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->encrypted(), !pass.empty());
      } else {
        EXPECT_EQ(public_key_line(*key).value_or(""), without_comment(pub)) << label;  // PEM has no comment
      }
      if (!pass.empty()) {
        auto none = read_private_key(text, std::nullopt);
        ASSERT_FALSE(none);
        EXPECT_TRUE(none.error().is(ErrorKind::PassphraseRequired)) << label;
        auto wrong = read_private_key(text, "wrong pass");
        ASSERT_FALSE(wrong);
        EXPECT_TRUE(wrong.error().is(ErrorKind::Crypto)) << label;
        EXPECT_EQ(wrong.error().message, kCryptoError) << label;
      }
    }
  }
}

TEST_F(KeyInterop, OtherKeyTypesAreRefusedAsUnsupported) {
  const fs::path p = dir_ / "dsa";
  run("ssh-keygen -q -t dsa -N '' -f " + p.string());
  auto key = read_private_key(slurp(p), std::nullopt);
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().is(ErrorKind::Other)) << key.error().message;
  EXPECT_EQ(key.error().message, kUnsupportedAlgorithm);
}

TEST_F(KeyInterop, FingerprintMatchesSshKeygen) {
  auto key = generate_private_key(KeyKind::Ed25519, 0);
  ASSERT_TRUE(key);
  const fs::path p = dir_ / "k.pub";
  std::ofstream(p) << public_key_line(*key).value() << "\n";
  const std::string out = run("ssh-keygen -l -E sha256 -f " + p.string());
  EXPECT_NE(out.find(public_key_fingerprint(public_key_blob(*key).value())), std::string::npos) << out;
}

TEST(KeyCodec, DamagedFilesFailWithACause) {
  auto key = generate_private_key(KeyKind::Ed25519, 0);
  ASSERT_TRUE(key);
  const std::string good = encode_openssh_private_key(*key, "").value().str();
  const std::string head = "-----BEGIN OPENSSH PRIVATE KEY-----\n",
                    tail = "-----END OPENSSH PRIVATE KEY-----\n";
  const std::string body = good.substr(head.size(), good.size() - head.size() - tail.size());
  struct Case {
    std::string text;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"just text", "no PEM armour with the label \"OPENSSH PRIVATE KEY\""},
      {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       "unexpected PEM label \"RSA PRIVATE KEY\", expected \"OPENSSH PRIVATE KEY\""},
      {head + "!!!!\n" + tail, "invalid Base64 in the key body"},
      {head + body.substr(0, 133) + "\n" + tail, "truncated key data"},
      {head + body, "PEM end line missing or not matching"},
  };
  for (const auto& c : cases) {
    auto r = parse_openssh_private_key(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.cause);
  }
}

TEST(KeyCodec, NormalizeKeyText) {
  const std::string wrapped =
      "-----BEGIN X Y-----\n" + std::string(70, 'A') + "\n" + std::string(10, 'B') + "\n-----END X Y-----\n";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      // One line, body broken by spaces: rebuilt at 70 columns, text around the armour dropped.
      {"  junk -----BEGIN X Y-----" + std::string(35, 'A') + " " + std::string(35, 'A') + " " +
           std::string(10, 'B') + "-----END X Y----- tail \r\n",
       wrapped},
      {"-----BEGIN X Y-----\r\n" + std::string(70, 'A') + "\r\n" + std::string(10, 'B') +
           "\r\n-----END X Y-----",
       wrapped},
      {"~/.ssh/id_ed25519", "~/.ssh/id_ed25519\n"},
      {"-----BEGIN X----- -----END X-----", "-----BEGIN X----- -----END X-----\n"},  // empty body
      {"a\r\nb\rc\n\n", "a\nb\rc\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_key_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorvyn::ssh
