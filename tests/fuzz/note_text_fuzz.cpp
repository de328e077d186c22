// Note files as indexing reads them: front matter, title, slug, excerpt, links, hash, and the
// strict base64 of attachments. Notes reach these functions only as valid UTF-8, so other input is
// made valid first; what they answer is stored as text and sent as JSON, so it must stay valid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "notes/note_text.h"
#include "util/base64.h"
#include "util/text.h"
#include "util/unicode.h"

namespace {

using namespace zorvyn::notes;
using zorvyn::util::is_valid_utf8;

void check(bool ok) {
  if (!ok) std::abort();
}

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_front_matter(const std::optional<FrontMatter>& fm) {
  if (!fm) return;
  check(!fm->title || is_valid_utf8(*fm->title));
  if (fm->tags)
    for (const std::string& tag : *fm->tags) check(is_valid_utf8(tag));
}

// Both strict decoders accept exactly the canonical encodings, so they agree with each other and
// with the encoder.
void check_base64(std::string_view text) {
  const auto ours = decode_base64_strict(text);
  const auto util = zorvyn::util::base64_decode_standard(text);
  check(ours.has_value() == util.has_value());
  if (!ours) return;
  check(*ours == *util);
  check(zorvyn::util::base64_encode_standard(*ours) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  check_base64(raw);
  const std::string lossy = is_valid_utf8(raw) ? std::string() : zorvyn::util::utf8_lossy(raw);
  const std::string_view content = lossy.empty() ? raw : std::string_view(lossy);

  const NoteParts parts = split_front_matter(content);
  check(within(parts.body, content) &&
        parts.body.data() + parts.body.size() == content.data() + content.size());
  if (parts.front_matter) {
    check(content.starts_with("---") && within(*parts.front_matter, content));
    check(parts.front_matter->data() + parts.front_matter->size() <= parts.body.data());
  }
  const auto fm = parts.front_matter ? parse_front_matter(*parts.front_matter) : std::nullopt;
  check_front_matter(fm);
  check_front_matter(parse_front_matter(content));

  const std::string slug = slugify(content);
  check(is_valid_utf8(slug) && slug.find('/') == std::string::npos && slug.find("--") == std::string::npos);
  check(!slug.starts_with('-') && !slug.ends_with('-'));

  const std::string title = note_title(fm, parts.body, "stem");
  check(is_valid_utf8(title));
  if (!fm || !fm->title)
    check(title.find('\n') == std::string::npos && zorvyn::util::trim_unicode(title) == title);

  const std::string excerpt = make_excerpt(parts.body);
  check(excerpt.size() <= kExcerptMaxBytes && is_valid_utf8(excerpt));

  for (const std::string& target : link_targets(parts.body)) check(!target.empty() && is_valid_utf8(target));

  const std::string hash = content_hash(content);
  check(hash.size() == 32 && hash.find_first_not_of("0123456789abcdef") == std::string::npos);
  return 0;
}
