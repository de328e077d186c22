// Bounds on what a remote peer can make us hold or do: a folder listing (FTP, SFTP, S3) and the depth
// of a recursive remote walk. A hostile or broken server can stream an endless listing or serve an
// endlessly deep folder chain; past these bounds the operation fails with the texts below instead of
// growing until the process is killed.
#pragma once

#include <cstddef>

namespace zorvyn::util {

// No real folder a person browses comes near these; a listing of 200,000 entries at ~100 bytes per
// listing line is ~20 MiB, so the byte cap is the looser of the two for ordinary names.
inline constexpr size_t kMaxListingEntries = 200'000;
inline constexpr size_t kMaxListingBytes = 64u << 20;
static_assert(kMaxListingBytes / kMaxListingEntries >= 256,
              "the byte cap must allow long names at the entry cap");

// Deeper than any real tree (PATH_MAX allows about 2,000 one-letter levels); a walk past it is a loop
// or a hostile server.
inline constexpr int kMaxWalkDepth = 256;

inline constexpr const char* kListingTooLargeText = "listing too large: more than 200000 entries or 64 MiB";
inline constexpr const char* kWalkTooDeepText = "folder tree too deep: more than 256 levels";

}  // namespace zorvyn::util
