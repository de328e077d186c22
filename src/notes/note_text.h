#pragma once
// What indexing reads out of a note's text: the front-matter block and its title and tags, the
// slug, the title, the plain-text excerpt, the link targets and the content hash. Pure functions.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvyn::notes {

struct NoteParts {
  std::optional<std::string_view> front_matter;  // raw block text between the fences
  std::string_view body;
};

// A block exists when the text begins with "---\n" or "---\r\n" and a closing "\n---\n" (or,
// failing that, "\n---\r\n") follows.
NoteParts split_front_matter(std::string_view content);

struct FrontMatter {
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> tags;
};

// Reads `title` (a scalar's text) and `tags` (a sequence of scalars). Invalid YAML, a non-scalar
// title, non-sequence tags, or `title`/`tags` named twice make the block unreadable: nothing.
std::optional<FrontMatter> parse_front_matter(std::string_view block);

// Alphanumerics and "_" lower-cased, every other run one "-", no "-" at either end.
std::string slugify(std::string_view text);

// Front-matter title, else the first "# " heading line, else `file_stem`.
std::string note_title(const std::optional<FrontMatter>& fm, std::string_view body,
                       std::string_view file_stem);

inline constexpr size_t kExcerptTargetBytes = 200;  // lines are joined until this is reached
inline constexpr size_t kExcerptMaxBytes = 220;     // then cut here, on a character boundary
static_assert(kExcerptTargetBytes < kExcerptMaxBytes);

std::string make_excerpt(std::string_view body);

// Wiki links ("[[target|alias]]") in order, then note links ("](#note:target)", percent-decoded).
std::vector<std::string> link_targets(std::string_view body);

// `body` with the link targets that `replace` answers a new target for rewritten, found as
// link_targets finds them: a wiki link keeps its alias, a note link gets the new target
// percent-encoded. `replace` sees each target as link_targets gives it.
enum class LinkForm { Wiki, NoteLink };
using LinkReplacer = std::function<std::optional<std::string>(std::string_view target, LinkForm form)>;
std::string rewrite_link_targets(std::string_view body, const LinkReplacer& replace);

// A note link's target as the page writes it: everything but A-Z a-z 0-9 - _ . ! ~ * ' as %XX
// (parentheses too: the link's closing one is the first ")" after the target).
std::string percent_encode_target(std::string_view target);

// First 16 bytes of the SHA-256 digest, lower-case hex.
std::string content_hash(std::string_view content);

// Strict RFC 4648 base64: padding required, unused bits zero. Error: the decoder's description.
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace zorvyn::notes
