#pragma once
// The vault inside the configuration: entries sealed under a password with PBKDF2-HMAC-SHA256
// (100,000 iterations) and AES-256-GCM, stored as base64 texts in a VaultBlob. Pure; any thread.
#include <string_view>
#include <vector>

#include "config/records.h"
#include "util/result.h"

namespace zorvyn::config {

// Fresh salt and nonce each time. Errors: "failed to serialize vault: {}", "vault encryption failed: {}".
Result<VaultBlob> seal_vault(const std::vector<VaultEntry>& entries, std::string_view password);

// The entries in stored order. Errors: "invalid vault salt: {}", "invalid vault nonce: {}",
// "invalid vault ciphertext: {}", "wrong_password" (also for altered data), "vault data is corrupted",
// "failed to parse vault: {}". No error text holds a secret.
Result<std::vector<VaultEntry>> open_vault(const VaultBlob& blob, std::string_view password);

}  // namespace zorvyn::config
