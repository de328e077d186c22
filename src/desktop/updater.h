#pragma once
// Self-update: the manifest check, the download and the install of a signed package. A package is
// installed only after its minisign signature (Ed25519) verifies against the built-in public key.
// On Linux the program can replace itself only when it runs as an AppImage.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::desktop {

inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";

struct UpdateOffer {
  std::string version, date, body, url, signature;
  nlohmann::json raw;
};

// Reads a manifest: nullopt when it offers nothing newer than `current`.
Result<std::optional<UpdateOffer>> evaluate_manifest(std::string_view body, std::string_view current,
                                                     std::string_view platform = kUpdaterPlatform);

// -1, 0, 1 as `a` is older than, equal to or newer than `b` (semantic versions).
int compare_versions(std::string_view a, std::string_view b);

// Checks `data` against a minisign signature file and public-key file, each given as base64 of the
// file's text. Fails with the reason; both the file signature and the trusted comment's signature
// must verify.
Result<void> verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view pubkey_b64);

// Verifies `package` against the offer's signature and `pubkey`, then replaces the running AppImage.
// Nothing is written unless the signature verifies.
Result<void> install_package(const UpdateOffer& offer, std::string_view package, std::string_view pubkey);

// True when this process can replace its own executable (an AppImage in a writable folder).
bool updater_supported();

// At the program's end: every HTTP transfer in progress, and any started later, fails at once, so
// its thread ends soon; nothing is installed from a cut-off download.
void abort_updater_downloads();

// "plugin:updater|check", "|download", "|install", "|download_and_install". Blocks (network);
// `on_event` receives the channel messages of a download.
Result<nlohmann::json> run_updater_command(std::string_view name, const nlohmann::json& args,
                                           const std::function<void(const nlohmann::json&)>& on_event);

}  // namespace zorvyn::desktop
