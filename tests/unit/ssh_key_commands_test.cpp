// The key commands through the dispatcher: argument errors, result forms, comments, passphrases
// and the derive errors.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/headless_host.h"
#include "ssh/keys.h"

namespace zorvyn::app {
namespace {

class SshKeyCommands : public ::testing::Test {
 protected:
  Answer call(std::string_view name, Json args) { return host_.call(name, std::move(args)); }
  Json generate(Json args) {
    Answer a = call("ssh_generate_keypair", std::move(args));
    EXPECT_TRUE(a.ok) << a.error();
    return a.value();
  }
  HeadlessHost host_;
};

TEST_F(SshKeyCommands, ArgumentErrorsRejectBeforeAnythingRuns) {
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ssh_generate_keypair",
       {{"bits", 0}},
       "invalid args `keyType` for command `ssh_generate_keypair`: command ssh_generate_keypair missing "
       "required key keyType"},
      {"ssh_generate_keypair",
       {{"keyType", "ed25519"}, {"bits", -1}},
       "invalid args `bits` for command `ssh_generate_keypair`: invalid value: integer `-1`, expected u32"},
      {"ssh_generate_keypair",
       {{"keyType", "ed25519"}, {"bits", 1.5}},
       "invalid args `bits` for command `ssh_generate_keypair`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"ssh_generate_keypair",
       {{"keyType", "ed25519"}, {"bits", 4294967296}},
       "invalid args `bits` for command `ssh_generate_keypair`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"ssh_generate_keypair",
       {{"keyType", "ed25519"}, {"bits", 0}, {"passphrase", 5}},
       "invalid args `passphrase` for command `ssh_generate_keypair`: invalid type: integer `5`, expected a "
       "string"},
      {"ssh_derive_public_key", Json::object(),
       "invalid args `privateKey` for command `ssh_derive_public_key`: command ssh_derive_public_key missing "
       "required key privateKey"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args).error(), c.error);
}

// Making an RSA key takes up to seconds: meanwhile a command of the shared queue still answers.
TEST_F(SshKeyCommands, AKeyBeingMadeHoldsUpNoOtherCommand) {
  auto key = host_.dispatch("ssh_generate_keypair", {{"keyType", "rsa"}, {"bits", 4096}});
  const Answer other = call("get_local_shells", Json::object());
  EXPECT_TRUE(other.ok) << other.error();
  EXPECT_EQ(key.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the other command waited for the key";
  const Answer made = key.get();
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_TRUE(made.value()["publicKey"].get<std::string>().starts_with("ssh-rsa ")) << made.value();
}

TEST_F(SshKeyCommands, KeyTypeIsComparedExactly) {
  for (const char* type : {"RSA", "Ed25519", " rsa", "dsa", ""})
    EXPECT_EQ(call("ssh_generate_keypair", {{"keyType", type}, {"bits", 4096}}).error(),
              "unsupported key type")
        << type;
}

TEST_F(SshKeyCommands, Ed25519WithoutPassphraseOrComment) {
  const Json r = generate({{"keyType", "ed25519"}, {"bits", 0}, {"passphrase", nullptr}});
  ASSERT_EQ(r.size(), 2u);
  const std::string pub = r["publicKey"], priv = r["privateKey"];
  EXPECT_TRUE(pub.starts_with("ssh-ed25519 "));
  EXPECT_EQ(pub.find(' ', 12), std::string::npos);
  EXPECT_TRUE(priv.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_TRUE(priv.ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
  EXPECT_EQ(priv.find('\r'), std::string::npos);
  for (std::size_t at = 0, nl; (nl = priv.find('\n', at)) != std::string::npos; at = nl + 1)
    EXPECT_LE(nl - at, 70u);
  auto file = ssh::parse_openssh_private_key(priv);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->encrypted());
}

TEST_F(SshKeyCommands, CommentIsKeptExactlyUnlessBlank) {
  struct Case {
    Json comment;
    std::string tail;
  };
  const std::vector<Case> cases = {{"word", " word"}, {" word ", "  word "}, {"   ", ""},
                                   {"", ""},          {"\xe2\x80\x83", ""},  {nullptr, ""}};
  for (const auto& c : cases) {
    const Json r = generate({{"keyType", "ecdsa"}, {"bits", 256}, {"comment", c.comment}});
    const std::string pub = r["publicKey"];
    const std::size_t b64_end = pub.find(' ', pub.find(' ') + 1);
    EXPECT_EQ(b64_end == std::string::npos ? "" : pub.substr(b64_end), c.tail) << c.comment;
    // The private key carries the comment too: derive answers the same line.
    EXPECT_EQ(call("ssh_derive_public_key", {{"privateKey", r["privateKey"]}}).value(), pub);
  }
}

TEST_F(SshKeyCommands, PassphraseEncryptsAndDeriveNeedsIt) {
  EXPECT_FALSE(ssh::parse_openssh_private_key(
                   generate({{"keyType", "ed25519"}, {"bits", 0}, {"passphrase", ""}})["privateKey"]
                       .get<std::string>())
                   ->encrypted());
  const Json r = generate({{"keyType", "ed25519"}, {"bits", 0}, {"passphrase", " "}, {"comment", "c"}});
  const std::string priv = r["privateKey"];
  ASSERT_TRUE(ssh::parse_openssh_private_key(priv)->encrypted());
  const std::string required = "private key is encrypted; passphrase required";
  EXPECT_EQ(call("ssh_derive_public_key", {{"privateKey", priv}}).error(), required);
  EXPECT_EQ(call("ssh_derive_public_key", {{"privateKey", priv}, {"passphrase", ""}}).error(), required);
  EXPECT_EQ(call("ssh_derive_public_key", {{"privateKey", priv}, {"passphrase", "  "}}).error(),
            "failed to decrypt private key: cryptographic error");
  EXPECT_EQ(call("ssh_derive_public_key", {{"privateKey", priv}, {"passphrase", " "}}).value(),
            r["publicKey"]);
}

TEST_F(SshKeyCommands, DeriveReadsPastedLayoutsAndIgnoresAPassphraseOfAPlainKey) {
  const Json r = generate({{"keyType", "rsa"}, {"bits", 2048}, {"comment", "me"}});
  const std::string priv = r["privateKey"];
  std::string one_line, crlf;
  for (char c : priv) {
    one_line += c == '\n' ? ' ' : c;
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  for (const std::string& text : {priv, one_line, crlf})
    EXPECT_EQ(call("ssh_derive_public_key", {{"privateKey", text}, {"passphrase", "unused"}}).value(),
              r["publicKey"]);
}

TEST_F(SshKeyCommands, DeriveRefusesOtherFormatsWithoutShowingTheKey) {
  const std::string pkcs8 =
      "-----BEGIN PRIVATE "
      "KEY-----\nMC4CAQAwBQYDK2VwBCIEIBrl2PJAXAFzrOtm6M3Wzn4nj8ZqmuA2STA0SbfAg5Ul\n-----END PRIVATE "
      "KEY-----\n";
  const std::string pkcs1 =
      "-----BEGIN RSA PRIVATE "
      "KEY-----\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\n-----END RSA PRIVATE "
      "KEY-----\n";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {pkcs8,
       "failed to parse private key: unexpected PEM label \"PRIVATE KEY\", expected \"OPENSSH PRIVATE KEY\""},
      {pkcs1,
       "failed to parse private key: unexpected PEM label \"RSA PRIVATE KEY\", expected \"OPENSSH PRIVATE "
       "KEY\""},
      {"~/.ssh/id_rsa", "failed to parse private key: no PEM armour with the label \"OPENSSH PRIVATE KEY\""},
  };
  for (const auto& c : cases) {
    const std::string error =
        call("ssh_derive_public_key", {{"privateKey", c.text}, {"passphrase", "hunter2"}}).error();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
    EXPECT_EQ(error.find("MC4CAQAw"), std::string::npos);
  }
  // An unknown cipher name inside a well-formed container.
  const std::string body = std::string("openssh-key-v1\0", 15) +
                           std::string(
                               "\0\0\0\x0a"
                               "aes128-cbc",
                               14) +
                           std::string("\0\0\0\x04none\0\0\0\0\0\0\0\x01", 16);
  std::string b64;  // a tiny Base64 encoder keeps the fixture readable
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < body.size(); i += 3) {
    std::uint32_t v = std::uint8_t(body[i]) << 16;
    if (i + 1 < body.size()) v |= std::uint8_t(body[i + 1]) << 8;
    if (i + 2 < body.size()) v |= std::uint8_t(body[i + 2]);
    b64 += {k[v >> 18], k[(v >> 12) & 63], i + 1 < body.size() ? k[(v >> 6) & 63] : '=',
            i + 2 < body.size() ? k[v & 63] : '='};
  }
  EXPECT_EQ(call("ssh_derive_public_key", {{"privateKey", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + b64 +
                                                              "\n-----END OPENSSH PRIVATE KEY-----\n"}})
                .error(),
            "failed to parse private key: unknown or unsupported algorithm");
}

}  // namespace
}  // namespace zorvyn::app
