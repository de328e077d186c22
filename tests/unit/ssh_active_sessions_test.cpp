// active-sessions.json: its exact bytes, sealed secrets that only the same user's key opens, and no
// secret at all where no credential store answers.
#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "ssh/active_sessions.h"
#include "unit/test_home.h"

namespace zorvyn::ssh {
namespace {

McpSessionInfoPtr info(std::string host, std::string user, std::optional<std::string> name,
                       config::SecurityType type = config::SecurityType::password) {
  config::SshConnectionInput c;
  c.host = std::move(host);
  c.user = std::move(user);
  c.port = 22;
  c.name = std::move(name);
  c.securityType = type;
  return std::make_shared<McpSessionInfo>(McpSessionInfo::from_connection(std::move(c)));
}

class ActiveSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", (home_.root() / "run").c_str(), 1);
    store_ = std::make_shared<platform::MemoryCredentialStore>();
    use_session_seal_store(store_);
    for (const auto& [id, _] : mcp_session_info().snapshot()) mcp_session_info().remove(id);
  }
  void TearDown() override {
    for (const auto& [id, _] : mcp_session_info().snapshot()) mcp_session_info().remove(id);
    use_session_seal_store(nullptr);
  }
  testing::TestHome home_;
  std::shared_ptr<platform::MemoryCredentialStore> store_;
};

TEST_F(ActiveSessions, ExactLayoutWithoutSecrets) {
  auto a = info("h\"1", "u\x01", std::string(""));  // an empty name falls back to user@host
  auto keyed =
      std::make_shared<McpSessionInfo>(*info("h2", "v", std::string("prod"), config::SecurityType::key));
  const_cast<config::SshConnectionInput&>(keyed->connection).keyPath = "~/.ssh/id";
  EXPECT_EQ(serialize_active_sessions({}), "[]");
  EXPECT_EQ(serialize_active_sessions({{"s1", a}, {"s2", keyed}}),
            "[\n"
            "  {\n"
            "    \"sessionId\": \"s1\",\n"
            "    \"name\": \"u\\u0001@h\\\"1\",\n"
            "    \"host\": \"h\\\"1\",\n"
            "    \"port\": 22,\n"
            "    \"user\": \"u\\u0001\",\n"
            "    \"securityType\": \"password\"\n"
            "  },\n"
            "  {\n"
            "    \"sessionId\": \"s2\",\n"
            "    \"name\": \"prod\",\n"
            "    \"host\": \"h2\",\n"
            "    \"port\": 22,\n"
            "    \"user\": \"v\",\n"
            "    \"securityType\": \"key\",\n"
            "    \"keyPath\": \"~/.ssh/id\"\n"
            "  }\n"
            "]");
}

TEST_F(ActiveSessions, SecretsAreSealedAndReadBack) {
  auto s = std::make_shared<McpSessionInfo>(*info("h", "u", std::nullopt));
  const_cast<config::SshConnectionInput&>(s->connection).password = "hunter2-secret";
  const_cast<config::SshConnectionInput&>(s->connection).keyValue = "-----BEGIN KEY-----";
  mcp_session_info().insert("tab-1", s);
  write_active_sessions_file();
  const auto path = active_sessions_path();
  const std::string bytes = testing::slurp(path);
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  EXPECT_EQ(bytes.find("BEGIN"), std::string::npos);
  EXPECT_EQ(testing::mode_of(path), 0600u);
  EXPECT_EQ(testing::mode_of(path.parent_path()), 0700u);
  EXPECT_TRUE(store_->stored(kSessionSealService, kSessionSealUser));

  auto read = read_active_sessions();
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].session_id, "tab-1");
  EXPECT_EQ((*read)[0].name, "u@h");
  EXPECT_EQ((*read)[0].password, "hunter2-secret");
  EXPECT_EQ((*read)[0].key_value, "-----BEGIN KEY-----");

  // Another user's key (here: a replaced one) opens nothing.
  auto other = std::make_shared<platform::MemoryCredentialStore>();
  use_session_seal_store(other);
  other->put(kSessionSealService, kSessionSealUser, std::string(44, 'A'));
  auto foreign = read_active_sessions();
  ASSERT_TRUE(foreign);
  EXPECT_FALSE((*foreign)[0].password);

  // The last session going away leaves "[]", not a missing file.
  mcp_session_info().remove("tab-1");
  write_active_sessions_file();
  EXPECT_EQ(testing::slurp(path), "[]");
}

TEST_F(ActiveSessions, NoCredentialStoreLeavesSecretsOut) {
  store_->set_available(false);
  auto s = std::make_shared<McpSessionInfo>(*info("h", "u", std::nullopt));
  const_cast<config::SshConnectionInput&>(s->connection).password = "hunter2-secret";
  mcp_session_info().insert("tab-1", s);
  write_active_sessions_file();
  const std::string bytes = testing::slurp(active_sessions_path());
  EXPECT_EQ(bytes.find("\"password\":"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\"sessionId\": \"tab-1\""), std::string::npos);
}

}  // namespace
}  // namespace zorvyn::ssh
