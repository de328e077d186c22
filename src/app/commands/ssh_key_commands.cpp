// SSH key pair generation and public-key derivation from a pasted private key, all in memory.
#include <optional>
#include <string>

#include "app/command_table.h"
#include "ssh/keys.h"

namespace zorvyn::app {
namespace {

Result<Json> ssh_generate_keypair(const Args& args) {
  auto key_type = args.get<std::string>("keyType");
  if (!key_type) return std::unexpected(key_type.error());
  auto bits = args.get<std::uint32_t>("bits");
  if (!bits) return std::unexpected(bits.error());
  auto passphrase = args.get_optional<std::string>("passphrase");
  if (!passphrase) return std::unexpected(passphrase.error());
  auto comment = args.get_optional<std::string>("comment");
  if (!comment) return std::unexpected(comment.error());
  // Held where it is wiped when the call ends, whatever way it ends.
  const ssh::SecretString pass(std::move(*passphrase).value_or(""));

  ssh::KeyKind kind;
  if (*key_type == "rsa")
    kind = ssh::KeyKind::Rsa;
  else if (*key_type == "ecdsa")
    kind = ssh::KeyKind::Ecdsa;
  else if (*key_type == "ed25519")
    kind = ssh::KeyKind::Ed25519;
  else
    return fail("unsupported key type");

  auto key = ssh::generate_private_key(kind, *bits);
  if (!key) return fail("failed to generate key: ", key.error());
  // A comment of only white space counts as none; any other is kept exactly as given.
  if (comment->has_value() && !ssh::trim_unicode_space(**comment).empty())
    key->set_comment(std::move(**comment));

  auto private_text = ssh::encode_openssh_private_key(*key, pass.str());
  if (!private_text)
    return pass.str().empty() ? fail("failed to encode private key: ", private_text.error())
                              : fail("failed to encrypt private key: ", private_text.error());
  auto public_line = ssh::public_key_line(*key);
  if (!public_line) return fail("failed to encode public key: ", public_line.error());
  Json out = Json::object();
  out["publicKey"] = std::move(*public_line);
  out["privateKey"] = private_text->str();
  return out;
}

Result<Json> ssh_derive_public_key(const Args& args) {
  auto text = args.get<std::string>("privateKey");
  if (!text) return std::unexpected(text.error());
  const ssh::SecretString owned_text(std::move(*text));
  auto passphrase = args.get_optional<std::string>("passphrase");
  if (!passphrase) return std::unexpected(passphrase.error());
  const ssh::SecretString pass(std::move(*passphrase).value_or(""));

  const ssh::SecretString normalized(ssh::normalize_key_text(owned_text.str()));
  auto file = ssh::parse_openssh_private_key(normalized.str());
  if (!file) return fail("failed to parse private key: ", file.error());
  if (file->encrypted() && pass.str().empty()) return fail("private key is encrypted; passphrase required");
  auto key = file->decode(pass.str());
  if (!key)
    return file->encrypted() ? fail("failed to decrypt private key: ", key.error())
                             : fail("failed to parse private key: ", key.error());
  auto line = ssh::public_key_line(*key);
  if (!line) return fail("failed to encode public key: ", line.error());
  return std::move(*line);
}

}  // namespace

void register_ssh_key_commands(CommandTable& table) {
  // An RSA key takes up to seconds: as a task it holds up no other command.
  table.add({"ssh_generate_keypair", CommandKind::Async, ssh_generate_keypair});
  table.add({"ssh_derive_public_key", CommandKind::Sync, ssh_derive_public_key});
}

}  // namespace zorvyn::app
