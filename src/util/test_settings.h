#pragma once
// Start-up settings that only development and test builds take from the environment: they point the
// updater and the account console at the tests' own local servers and trust those servers' own
// certificate. Release builds compile the lookup out, so nothing in a user's environment can redirect
// updates, replace the update key or make the program trust another certificate.
//
// The variables: ZORVYN_UPDATER_ENDPOINT, ZORVYN_UPDATER_PUBKEY (instead of the build's values),
// ZORVYN_TEST_CA_FILE (a PEM certificate trusted for HTTPS to 127.0.0.1 and localhost).
#include <optional>
#include <string>

namespace zorvyn::util {

// True in builds configured with ZORVYN_TEST_SETTINGS (the dev preset).
bool test_settings_enabled();

// The variable's value when this build takes test settings and it is set to a non-empty text.
std::optional<std::string> test_setting(const char* name);

}  // namespace zorvyn::util
