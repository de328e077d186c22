#pragma once
// bcrypt_pbkdf: the key derivation of OpenSSH's encrypted private keys (a PBKDF2-like construction
// over an Eksblowfish hash of SHA-512 digests). OpenSSL has no implementation, so this is ours; it
// uses OpenSSL only for SHA-512. Thread-safe, no state.
#include <cstdint>
#include <span>

#include "util/result.h"

namespace zorvyn::ssh {

// The longest output the construction defines: 32 blocks of 32 bytes.
inline constexpr std::size_t kBcryptPbkdfMaxOutput = 32 * 32;

// Fills `out` from `pass`, `salt` and `rounds`. Fails for an empty password, salt or output, zero
// rounds or an output longer than kBcryptPbkdfMaxOutput (the reference refuses the same inputs).
Result<void> bcrypt_pbkdf(std::span<const std::uint8_t> pass, std::span<const std::uint8_t> salt,
                          std::uint32_t rounds, std::span<std::uint8_t> out);

}  // namespace zorvyn::ssh
