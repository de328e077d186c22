#pragma once
// One error type for the whole program: a message worded for the caller ("context: cause") and the
// kind of failure, set where it happens. Callers that react to one failure test the kind, never the
// text, so a reworded message cannot change behaviour. Fallible functions return Result<T>; the
// dispatcher turns an Error into the text the page receives.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zorvyn {

enum class ErrorKind {
  Other,               // nothing reacts to it but the reader of the message
  Os,                  // an OS call failed; os_errno holds its errno
  Commit,              // the rename that puts a finished file in place failed; os_errno holds its errno
  Spawn,               // a child program could not be started
  Cancelled,           // the work stopped on a cancellation request
  WrongPassword,       // a vault secret did not open with the password given
  PassphraseRequired,  // an encrypted key came without a passphrase
  Crypto,              // a cryptographic step failed (a wrong key passphrase ends here)
  SessionStart,        // an SSH session could not be created
  Handshake,           // the SSH handshake failed
  KeyAuth,             // key authentication failed for the cause after the context
  KeyRejected,         // the server refused the key itself
  KeyMissing,          // key authentication was asked for without a key
  PasswordRejected,    // the server refused the password
  UnsupportedVersion,  // a file is of a newer format version than this program reads
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  int os_errno = 0;          // Os and Commit only
  std::size_t cause_at = 0;  // where the cause starts in `message`, after the context

  bool is(ErrorKind k) const { return kind == k; }
  bool is_os(int errnum) const { return kind == ErrorKind::Os && os_errno == errnum; }
  // The message without its context, for a layer that words the context its own way.
  std::string_view cause() const { return std::string_view(message).substr(cause_at); }
};

// std::expected with the program's Error. [[nodiscard]], which GCC 12's std::expected is not, so a
// dropped error fails the build; a deliberate discard is written `(void)` with its reason.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
};

// Shorthand for `return fail("...")` in a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

// An error of `kind` worded "context" + "cause", whose cause() is the second part.
inline std::unexpected<Error> fail(ErrorKind kind, std::string_view context, std::string_view cause) {
  std::string text(context);
  text += cause;
  return std::unexpected<Error>(Error{std::move(text), kind, 0, context.size()});
}

// Prefixes an error with its context: "failed to read config file: " + cause. The kind and the
// OS error number stay those of the cause.
inline std::unexpected<Error> fail(std::string_view context, const Error& cause) {
  std::string text(context);
  text += cause.message;
  return std::unexpected<Error>(Error{std::move(text), cause.kind, cause.os_errno, context.size()});
}

}  // namespace zorvyn

// Binds `var` to the value of a Result expression, or returns its error from the enclosing function
// (which must return a Result). The expression may contain commas.
#define ZORVYN_TRY(var, ...)                                                  \
  auto var##_result = (__VA_ARGS__);                                          \
  if (!var##_result) return std::unexpected(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)

// Returns the error of a Result expression (any value type, void included) from the enclosing function.
#define ZORVYN_CHECK(...)                                       \
  do {                                                          \
    if (auto zorvyn_check_ = (__VA_ARGS__); !zorvyn_check_)     \
      return std::unexpected(std::move(zorvyn_check_).error()); \
  } while (0)
