// The private-key reader on arbitrary text: armour, Base64, the OpenSSH container, the private
// section of each key type, and PEM through OpenSSL. Encrypted files are decrypted only when their
// round count is small, so a hostile count does not stall the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/keys.h"

namespace {

constexpr std::uint32_t kMaxFuzzRounds = 2;

void read_openssh(const std::string& text) {
  auto file = zorvyn::ssh::parse_openssh_private_key(text);
  if (!file || file->kdf_rounds() > kMaxFuzzRounds) return;
  if (auto key = file->decode("fuzz")) {
    (void)zorvyn::ssh::public_key_line(*key);
    (void)zorvyn::ssh::encode_openssh_private_key(*key, "");
  }
}

std::string base64(std::string_view in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = std::uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= std::uint8_t(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= std::uint8_t(in[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], i + 1 < in.size() ? k[(v >> 6) & 63] : '=',
            i + 2 < in.size() ? k[v & 63] : '='};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvyn::ssh;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  read_openssh(normalize_key_text(raw));
  // The raw bytes as the decoded body: mutations reach the container and key fields directly.
  read_openssh("-----BEGIN OPENSSH PRIVATE KEY-----\n" + base64(raw) +
               "\n-----END OPENSSH PRIVATE KEY-----\n");
  if (raw.starts_with("-----BEGIN ") && size < 8192) (void)read_pem_private_key(raw, "fuzz");
  return 0;
}
