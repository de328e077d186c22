// The SSH layer against the loopback sshd: connect and host-key fingerprint (ssh-keygen is the
// oracle), the known-hosts verdicts, every login kind (password, key text of each type, encrypted
// and PEM keys, the agent), and one-shot commands.
#include <gtest/gtest.h>
#include <libssh2.h>

#include <filesystem>
#include <fstream>

#include "integration/ssh_peer.h"
#include "platform/data_dirs.h"
#include "ssh/active_sessions.h"
#include "ssh/keys.h"
#include "ssh/ssh_session.h"
#include "unit/test_home.h"

namespace zorvyn::ssh {
namespace {

using testing::read_text;

// A failed connect is recorded as a test failure and then handed back as null, so callers check
// the pointer with ASSERT_TRUE before they dereference it. ASSERT_ macros return without a value
// and so do not compile in a helper that returns one, which is why EXPECT_TRUE is paired with the
// explicit null here.
std::unique_ptr<Session> open(const testing::SshPeer& peer) {
  SshTimings timings;
  timings.connect_timeout_ms = 5000;
  auto session = ssh_open_session(peer.host, peer.port, timings);
  EXPECT_TRUE(session) << session.error().message;
  return session ? std::move(*session) : nullptr;
}

// The output keeps the newline that the remote command prints, so callers compare with the user
// name plus "\n". A failed command gives an empty string, which cannot equal that text, so the
// caller's check fails as well.
std::string whoami(Session& session) {
  auto r = run_exec(session, "whoami");
  EXPECT_TRUE(r) << r.error().message;
  return r ? r->output : "";
}

TEST(SshCore, FingerprintIsTheHostKeysSha256AsSshKeygenPrintsIt) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  auto session = open(*peer);
  ASSERT_TRUE(session);
  auto fp = host_key_fingerprint(*session);
  ASSERT_TRUE(fp);
  // A SHA-256 digest is 32 bytes; base64 turns each started group of 3 bytes into 4 characters, so
  // 11 groups give 44 with the "=" padding. A hex form (64 characters) or a "SHA256:" prefix would
  // fail here.
  EXPECT_EQ(fp->size(), 44u);
  EXPECT_EQ(*fp, testing::keygen_fingerprint(peer->host_key_pub));
}

// We ask for the fastest cipher first, and a server that allows only others still gets one it
// knows: each row is a server's cipher and MAC lists and what is used.
TEST(SshCore, CipherPreferenceFallsBackToWhatTheServerAllows) {
  testing::TestHome home;
  // In SSH the first name in the client's list that the server also allows is used, so the
  // server's order does not matter. In the third row the server names hmac-sha2-512 first, yet
  // hmac-sha2-256-etm is expected.
  const struct {
    const char* server;
    const char* cipher;
    const char* mac;  // "" when the cipher authenticates itself
  } rows[] = {
      {"", "chacha20-poly1305@openssh.com", ""},
      {"Ciphers aes128-gcm@openssh.com,aes256-ctr", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"Ciphers aes256-ctr;MACs hmac-sha2-512,hmac-sha2-256-etm@openssh.com", "aes256-ctr",
       "hmac-sha2-256-etm@openssh.com"},
  };
  // The counter gives each row's server a directory of its own under the test home (0, 1, 2), so
  // no configuration or key of an earlier server is reused.
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.server);
    testing::OwnSshd sshd(home.root() / std::to_string(n++), "", row.server);
    auto session = open(sshd.peer());
    ASSERT_TRUE(session);
    EXPECT_STREQ(libssh2_session_methods(session->raw(), LIBSSH2_METHOD_CRYPT_CS), row.cipher);
    EXPECT_STREQ(libssh2_session_methods(session->raw(), LIBSSH2_METHOD_CRYPT_SC), row.cipher);
    if (*row.mac) {
      EXPECT_STREQ(libssh2_session_methods(session->raw(), LIBSSH2_METHOD_MAC_CS), row.mac);
    }
    // Negotiating the methods is not enough: a login and a command show that packets really pass
    // in both directions under the chosen cipher and MAC.
    ASSERT_TRUE(
        auth_with_key_text(*session, sshd.peer().user, testing::read_text(sshd.peer().key), std::nullopt));
    EXPECT_EQ(whoami(*session), sshd.peer().user + "\n");
  }
}

TEST(SshCore, KnownHostVerdicts) {
  // The two entries for port 22 conflict on purpose. Offering "C=" there is compared with "A="
  // first and gives Changed, although the third entry would match. Port 2222 shows that the port
  // is part of the lookup, and port 23 that a host known only on other ports is Unknown, not
  // Changed.
  const std::vector<config::KnownHost> known = {{"h", 22, "A="}, {"h", 2222, "B="}, {"h", 22, "C="}};
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* fp;
    HostKeyStatus want;
  } cases[] = {
      {"h", 22, "A=", HostKeyStatus::Trusted},
      {"h", 22, "C=", HostKeyStatus::Changed},  // the first entry for host and port decides
      {"h", 2222, "B=", HostKeyStatus::Trusted},
      {"H", 22, "A=", HostKeyStatus::Unknown},  // exact text, no case folding
      {"h", 23, "A=", HostKeyStatus::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_known_host(known, c.host, c.port, c.fp), c.want) << c.host << c.port << c.fp;
}

TEST(SshCore, ConnectFailuresNameTheirStep) {
  SshTimings t;
  // The timeout shows up in the expected text: 1000 ms is printed as "within 1s", so changing this
  // value means changing that message too.
  t.connect_timeout_ms = 1000;
  auto refused = ssh_open_session("127.0.0.1", 1, t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "failed to connect to 127.0.0.1:1 within 1s: Connection refused (os error 111)");
  // The .invalid top-level domain is reserved and never resolves. Just the start of the message is
  // compared, which leaves the reason after it free to vary.
  auto unresolved = ssh_open_session("no-such-host.invalid", 22, t);
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().message.starts_with("failed to resolve no-such-host.invalid:22: "))
      << unresolved.error().message;
}

TEST(SshCore, PasswordLoginAndRefusal) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  auto bad = open(*peer);
  ASSERT_TRUE(bad);
  // The wrong password contains the real one, so the last check on this message catches an echo of
  // the attempted password as well as of the real one. The -18 in the expected text is libssh2's
  // code for a failed authentication.
  auto refused = auth_password(*bad, peer->user, "wrong-" + peer->password);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("[Session(-18)]"), std::string::npos) << refused.error().message;
  EXPECT_EQ(refused.error().message.find(peer->password), std::string::npos);

  auto session = open(*peer);
  ASSERT_TRUE(session);
  ASSERT_TRUE(auth_password(*session, peer->user, peer->password));
  EXPECT_TRUE(session_authenticated(*session));
  EXPECT_EQ(whoami(*session), peer->user + "\n");
}

TEST(SshCore, KeyTextOfEveryTypeLogsInFromMemory) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  testing::TestHome home;
  // The name labels the trace and the key made for the case, args go to the key generator, and an
  // empty passphrase means an unencrypted key.
  struct Case {
    const char* name;
    const char* args;
    const char* passphrase;
  } cases[] = {
      {"ed25519", "-t ed25519", ""},
      {"ed25519_enc", "-t ed25519", "pass phrase"},
      {"ecdsa256_enc", "-t ecdsa -b 256", "pp"},
      {"ecdsa384", "-t ecdsa -b 384", ""},
      {"ecdsa521_enc", "-t ecdsa -b 521", "pp"},
      {"rsa3072", "-t rsa -b 3072", ""},  // current sshd accepts only rsa-sha2 signatures
      {"rsa_pem_enc", "-t rsa -b 2048 -m PEM", "pem-pass"},
      {"ecdsa_pem", "-t ecdsa -b 256 -m PEM", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = testing::keygen_authorized_key(*peer, home.root(), c.name, c.args, c.passphrase);
    auto session = open(*peer);
    ASSERT_TRUE(session);
    // Stays unset for unencrypted keys, so those cases also prove that no passphrase argument is
    // needed.
    std::optional<std::string_view> pass;
    if (*c.passphrase) pass = c.passphrase;
    auto ok = auth_with_key_text(*session, peer->user, normalize_key_text(read_text(path)), pass);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(whoami(*session), peer->user + "\n");
  }
}

TEST(SshCore, OurGeneratedKeysLogIn) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  struct Case {
    KeyKind kind;
    // Ed25519 keys have one fixed size, so that case passes 0; for RSA and ECDSA this selects the
    // key size or curve.
    std::uint32_t bits;
    const char* passphrase;
  } cases[] = {
      {KeyKind::Ed25519, 0, ""}, {KeyKind::Rsa, 2048, "gen-pass"}, {KeyKind::Ecdsa, 521, "gen-pass"}};
  for (const auto& c : cases) {
    auto key = generate_private_key(c.kind, c.bits);
    ASSERT_TRUE(key);
    auto line = public_key_line(*key);
    ASSERT_TRUE(line);
    // Append mode keeps the keys that are already authorized. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before the login below needs the line.
    std::ofstream(peer->authorized_keys, std::ios::app) << *line << " generated\n";
    auto text = encode_openssh_private_key(*key, c.passphrase);
    ASSERT_TRUE(text);
    auto session = open(*peer);
    ASSERT_TRUE(session);
    std::optional<std::string_view> pass;
    if (*c.passphrase) pass = c.passphrase;
    auto ok = auth_with_key_text(*session, peer->user, text->str(), pass);
    ASSERT_TRUE(ok) << key_type_name(key->type()) << ": " << ok.error().message;
    EXPECT_EQ(whoami(*session), peer->user + "\n");
  }
}

TEST(SshCore, KeyTextFailuresUseTheirOwnTexts) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  testing::TestHome home;
  const auto enc = testing::keygen_authorized_key(*peer, home.root(), "enc", "-t ed25519", "right");
  // The final false leaves this key out of the server's authorized keys: it parses well but must
  // be refused at login.
  const auto stranger =
      testing::keygen_authorized_key(*peer, home.root(), "stranger", "-t ed25519", "", false);
  const std::string enc_text = read_text(enc);
  // An empty passphrase must count as none given, so the first two rows expect the same text. The
  // fourth row passes a path where key text belongs; it must fail to parse and not be opened as a
  // file.
  struct Case {
    std::string text;
    std::optional<std::string_view> passphrase;
    std::string want_prefix;
  } cases[] = {
      {enc_text, std::nullopt, "Key is encrypted; passphrase required"},
      {enc_text, "", "Key is encrypted; passphrase required"},
      {enc_text, "wrong", "Failed to decrypt private key: "},
      {"/home/someone/.ssh/id_ed25519\n", std::nullopt, "Failed to parse private key: "},
      {read_text(stranger), std::nullopt, "Key auth failed: [Session(-18)] "},
  };
  for (const auto& c : cases) {
    auto session = open(*peer);
    ASSERT_TRUE(session);
    auto r = auth_with_key_text(*session, peer->user, c.text, c.passphrase);
    ASSERT_FALSE(r) << c.want_prefix;
    EXPECT_TRUE(r.error().message.starts_with(c.want_prefix)) << r.error().message;
    // "right" is the real passphrase of the encrypted key, and no error text may reveal it.
    EXPECT_EQ(r.error().message.find("right"), std::string::npos);
  }
}

TEST(SshCore, AgentOffersEveryIdentityInTurn) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  testing::TestHome home;
  const auto stranger =
      testing::keygen_authorized_key(*peer, home.root(), "stranger", "-t ed25519", "", false);
  {
    // The agent lives just as long as this block. Once it is destroyed, the login attempt after
    // the block must report that there is no agent.
    testing::TestAgent agent(home.root());
    agent.add(stranger);  // listed first, refused by the server
    agent.add(peer->key);
    auto session = open(*peer);
    ASSERT_TRUE(session);
    auto ok = auth_agent(*session, peer->user);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(whoami(*session), peer->user + "\n");

    // The full login sequence tries the agent first, so a wrong password does not matter.
    auto session2 = open(*peer);
    ASSERT_TRUE(session2);
    auto c = peer->connection();
    c.password = "wrong";
    std::vector<std::string> lines;
    ASSERT_TRUE(authenticate_connection(
        *session2, c,
        {.log = [&](std::string_view l) { lines.emplace_back(l); }, .auth_failure_detail = nullptr}));
    // Comparing the whole log shows that the sequence stopped at the agent: a password attempt
    // that logged anything would add a line.
    EXPECT_EQ(lines, (std::vector<std::string>{"trying ssh-agent auth...", "ssh-agent auth succeeded"}));
  }
  auto session = open(*peer);
  ASSERT_TRUE(session);
  auto none = auth_agent(*session, peer->user);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no ssh agent");
}

TEST(SshCore, LoginSequenceByConnectionKind) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  testing::TestHome home;  // no agent, an empty ~/.ssh unless a case fills it
  ::unsetenv("SSH_AUTH_SOCK");
  const std::string key_text = read_text(peer->key);

  // Each call logs in on a fresh session, so a refused attempt cannot affect the next case. The
  // connection is taken by value, which lets the test change one field at a time between calls,
  // and a successful login is confirmed with a command.
  auto run = [&](config::SshConnectionInput c, std::optional<std::string>* detail = nullptr) {
    auto session = open(*peer);
    EXPECT_TRUE(session);
    if (!session) return Result<void>(fail("no session"));
    auto r = authenticate_connection(*session, c, {.log = {}, .auth_failure_detail = detail});
    if (r) {
      EXPECT_EQ(whoami(*session), peer->user + "\n");
    }
    return r;
  };
  auto c = peer->connection();
  c.password = peer->password;
  EXPECT_TRUE(run(c));

  // The returned error stays general, while the specific cause comes back through this separate
  // output.
  std::optional<std::string> detail;
  c.password = "wrong";
  auto wrong = run(c, &detail);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Authentication failed. Check your username and password.");
  EXPECT_EQ(detail, "Password rejected");

  auto k = peer->connection();
  k.securityType = config::SecurityType::key;
  k.keyValue = key_text;
  EXPECT_TRUE(run(k));
  // The key text is cleared before the path is set, so each source is proven to work alone; with
  // both cleared the call must fail with its own message.
  k.keyValue.reset();
  k.keyPath = peer->key.string();
  EXPECT_TRUE(run(k));
  k.keyPath.reset();
  auto neither = run(k);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message, "key path or key value is required for key authentication");

  // An empty password first tries the default keys of ~/.ssh.
  testing::put(home.root() / ".ssh/id_ed25519", key_text);
  auto d = peer->connection();
  EXPECT_TRUE(run(d));
  // Confirms that "~" means the test home, so the login above could find the key just written
  // there.
  EXPECT_EQ(platform::expand_tilde("~/.ssh/id_ed25519"), home.root() / ".ssh/id_ed25519");
}

TEST(SshCore, ExecReadsBothStreamsExitStatusAndSignal) {
  auto peer = testing::ssh_peer();
  if (!peer) return;
  auto session = open(*peer);
  ASSERT_TRUE(session);
  ASSERT_TRUE(auth_password(*session, peer->user, peer->password));
  // Both streams arrive in one output string. Their order relative to each other is not fixed, so
  // each text is searched for separately.
  auto r = run_exec(*session, "echo out; echo err >&2; exit 3");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(r->output.find("out\n"), std::string::npos);
  EXPECT_NE(r->output.find("err\n"), std::string::npos);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(r->exit_signal);

  // "$$" is the process id of the remote shell, so the shell kills itself and the command ends by
  // a signal. The name is reported as SSH sends it, without "SIG".
  auto killed = run_exec(*session, "kill -TERM $$");
  ASSERT_TRUE(killed) << killed.error().message;
  EXPECT_EQ(killed->exit_signal, "TERM");

  // Reaching the output limit is a success with a flag, not an error: of 100000 bytes exactly the
  // first 1000 are kept. The timeout below is different, since it returns an error and no partial
  // output.
  auto capped = run_exec(*session, "head -c 100000 /dev/zero",
                         {.timeout = std::chrono::seconds(10), .max_output = 1000, .cancel = nullptr});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->output.size(), 1000u);
  EXPECT_TRUE(capped->truncated);

  auto slow = run_exec(*session, "sleep 5",
                       {.timeout = std::chrono::milliseconds(300), .max_output = 1000, .cancel = nullptr});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "command timed out after 300 ms");
  // The session stays usable after a command gave up.
  EXPECT_EQ(whoami(*session), peer->user + "\n");
}

}  // namespace
}  // namespace zorvyn::ssh

namespace zorvyn::ssh {
namespace {

TEST(SshCoreKeyring, ActiveSessionSecretsSealUnderTheSecretService) {
  const char* have = std::getenv("ZORVYN_TEST_HAVE_KEYRING");
  // Without an unlocked keyring the test fails instead of being skipped, so a run in the wrong
  // environment cannot pass unnoticed.
  if (!have || std::string(have) != "1" || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    ADD_FAILURE()
        << "needs an unlocked Secret Service: run through scripts/test (dbus-run-session + gnome-keyring)";
    return;
  }
  testing::TestHome home;
  ::setenv("XDG_RUNTIME_DIR", (home.root() / "run").c_str(), 1);
  config::SshConnectionInput c;
  c.host = "h";
  c.user = "u";
  c.password = "keyring-sealed-pw";
  // The order matters: the file is written from this shared map, so the entry must be inserted
  // first. Removing it after the write leaves the file as the source for the read below and keeps
  // the entry out of later tests.
  mcp_session_info().insert("tab-k", std::make_shared<McpSessionInfo>(McpSessionInfo::from_connection(c)));
  write_active_sessions_file();
  mcp_session_info().remove("tab-k");
  // The password must not stand in the file as plain text. The checks that follow show that it was
  // stored all the same, since reading gives back one session with the original password.
  EXPECT_EQ(testing::slurp(active_sessions_path()).find("keyring-sealed-pw"), std::string::npos);
  auto read = read_active_sessions();
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].password, "keyring-sealed-pw");
}

}  // namespace
}  // namespace zorvyn::ssh
