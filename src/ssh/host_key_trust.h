#pragma once
// Asking the user whether to trust a server's host key, for terminal connects only.
//
// The connect thread emits "terminal-fingerprint:{id}" and waits (at most the prompt time-out) for
// one answer, which arrives through answer_host_key_prompt (ssh_accept_fingerprint, terminal_close)
// on the dispatcher's thread. An answer counts only while the prompt is waiting for it. Each prompt
// shown is remembered per session id, after its wait too, so that a late accept can still store the
// key, and only a key that was really shown can be stored (a page cannot make the program trust a
// fingerprint it never saw). Any thread; no lock is held across a wait or a hand-over.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvyn::ssh {

inline constexpr std::chrono::seconds kTrustPromptTimeout{60};

// Tests shorten the wait; zero restores kTrustPromptTimeout.
void set_trust_prompt_timeout(std::chrono::milliseconds timeout);

// Emits the FingerprintEvent {"host","port","fingerprint","isChanged"} and waits. True only when an
// accepting answer arrived in time; a refusal, a time-out and a close all give false.
bool prompt_host_key_trust(std::string_view session_id, std::string_view host, std::uint16_t port,
                           std::string_view fingerprint, bool is_changed);

// Hands `accepted` to the prompt waiting under `session_id`, if one still waits; otherwise dropped.
void answer_host_key_prompt(std::string_view session_id, bool accepted);

// Whether a prompt with exactly this host, port and fingerprint was shown for `session_id`.
bool host_key_was_presented(std::string_view session_id, std::string_view host, std::uint16_t port,
                            std::string_view fingerprint);

}  // namespace zorvyn::ssh
