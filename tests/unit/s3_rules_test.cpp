// The S3 browser's pure rules: region choice, path-to-key mapping, content types, the trace forms,
// listing times and the loose bucket-list reader.
#include <gtest/gtest.h>

#include "s3/s3.h"
#include "s3/s3_trace.h"
#include "util/text.h"

namespace zorvyn::s3 {
namespace {

// Each row gives an endpoint and region text, then the expected choice. A blank endpoint, even one
// of spaces only, leaves the choice to the region text, which is trimmed and lower-cased: "
// EU-West-1 " gives eu-west-1. With a custom endpoint such as minio the region text comes back
// untouched, spaces included.
TEST(S3Rules, RegionForEndpoint) {
  struct Case {
    const char* endpoint;
    const char* region;
    const char* name;
    const char* service;
    // False both for a custom endpoint and for a region text that matches nothing; in the latter
    // case, as with moon-1, the text serves as name and endpoint alike.
    bool known;
    // True only in the custom endpoint row; the unknown region moon-1 does not switch it on.
    bool path_style;
  };
  const Case cases[] = {
      {"", "", "us-east-1", "https://s3.amazonaws.com", true, false},
      {"   ", " EU-West-1 ", "eu-west-1", "https://s3.eu-west-1.amazonaws.com", true, false},
      // An AWS endpoint is not used: the region text decides, even naming another region.
      {"https://s3.us-west-2.amazonaws.com", "eu-west-3", "eu-west-3", "https://s3.eu-west-3.amazonaws.com",
       true, false},
      {"http://minio:9000", " eu-west-1 ", " eu-west-1 ", "http://minio:9000", false, true},
      {"", "moon-1", "moon-1", "moon-1", false, false},
      {"", "yandex", "ru-central1", "https://storage.yandexcloud.net", true, false},
      {"", "ru-central1", "ru-central1", "https://storage.yandexcloud.net", true, false},
      {"", "nyc3", "nyc3", "https://nyc3.digitaloceanspaces.com", true, false},
      {"", "wa-eu-central-1", "eu-central-1", "https://s3.eu-central-1.wasabisys.com", true, false},
      {"", "cn-north-1", "cn-north-1", "https://s3.cn-north-1.amazonaws.com.cn", true, false},
  };
  for (const Case& c : cases) {
    const RegionChoice r = s3_region_for_endpoint(c.endpoint, c.region);
    EXPECT_EQ(r.region.name, c.name) << c.endpoint << "|" << c.region;
    EXPECT_EQ(r.region.endpoint, c.service) << c.endpoint << "|" << c.region;
    EXPECT_EQ(r.region.known, c.known) << c.endpoint << "|" << c.region;
    EXPECT_EQ(r.path_style, c.path_style) << c.endpoint << "|" << c.region;
  }
  // The table compares three fields; this compares the whole region values, so the alias and the
  // real name must not differ in anything their equality covers.
  EXPECT_EQ(s3_region_for_endpoint("", "yandex").region, s3_region_for_endpoint("", "ru-central1").region);
}

// The last initializer is the bucket. A custom endpoint puts it in the path and loses its trailing
// slash, while an AWS region puts it in front of the host name.
TEST(S3Rules, BucketHandleAddressing) {
  auto custom = s3_bucket_handle({"http://127.0.0.1:4568/", "", "ak", "sk", "photos"});
  ASSERT_TRUE(custom);
  EXPECT_EQ((*custom)->base_url(), "http://127.0.0.1:4568/photos");
  auto aws = s3_bucket_handle({"", "eu-west-1", "ak", "sk", "photos"});
  ASSERT_TRUE(aws);
  EXPECT_EQ((*aws)->base_url(), "https://photos.s3.eu-west-1.amazonaws.com");
  // An endpoint without a scheme gets https and keeps its port.
  auto bare = s3_bucket_handle({"storage.example:9000", "", "ak", "sk", "b"});
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)->base_url(), "https://storage.example:9000/b");
  // Another scheme must fail when the handle is made, with the endpoint quoted in the message.
  auto ftp = s3_bucket_handle({"ftp://host", "", "ak", "sk", "b"});
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().message,
            "failed to create S3 bucket handle: endpoint ftp://host is not an http or https address");
}

// The bucket is dropped only as a whole, case-sensitive first segment, so photos-old and Photos
// stay in the key. Surrounding whitespace goes, Unicode spaces included, and so do extra slashes
// right after the bucket: " /photos//2024/ " gives "2024/". Slashes further in are part of the
// key, as in "a//b/".
TEST(S3Rules, KeyFromPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/photos/2024/a.jpg", "2024/a.jpg"},
      {" /photos//2024/ ", "2024/"},
      {"/photos", ""},
      {"photos/", ""},
      {"/photos-old/a.jpg", "photos-old/a.jpg"},
      {"/Photos/a.jpg", "Photos/a.jpg"},
      {"2024/a.jpg", "2024/a.jpg"},
      {"\u3000/photos/a\u00a0", "a"},
      {"/photos/a//b/", "a//b/"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(s3_key_from_path(path, "photos"), key) << path;
}

// The rows fit a lookup, ignoring case, of what follows the last dot, or of the whole key when it
// has none: "json" is therefore JSON, while "docs.old/index" yields "old/index", which matches
// nothing and falls back to octet-stream.
TEST(S3Rules, ContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"notes/Readme.MD", "text/markdown"},
      {"archive.tar.gz", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"json", "application/json"},
      {"docs.old/index", "application/octet-stream"},
      {"end.", "application/octet-stream"},
      {"a.YML", "application/x-yaml"},
      {"q1.pdf", "application/pdf"},
      {"x.mjs", "application/javascript"},
      {"p.JPEG", "image/jpeg"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(s3_content_type(key), type) << key;
}

TEST(S3Rules, TraceForms) {
  using namespace std::chrono;
  // The largest unit that leaves a whole part of at least one is used, trailing zeros are cut and
  // nothing is rounded: 1000000001 ns keeps all nine decimals.
  EXPECT_EQ(short_duration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(short_duration(nanoseconds(412307000)), "412.307ms");
  EXPECT_EQ(short_duration(microseconds(870)), "870µs");
  EXPECT_EQ(short_duration(nanoseconds(0)), "0ns");
  EXPECT_EQ(short_duration(nanoseconds(950)), "950ns");
  EXPECT_EQ(short_duration(nanoseconds(1000000001)), "1.000000001s");
  EXPECT_EQ(short_duration(nanoseconds(12345678)), "12.345678ms");
  EXPECT_EQ(quoted_text("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(optional_quoted(std::string("x")), "Some(\"x\")");
  EXPECT_EQ(optional_quoted(std::nullopt), "None");
}

// Only UTC times ending in Z with no fraction or exactly three digits are read; a numeric offset
// is refused even when it is zero. 2024 is a leap year, yet February 30 must still fail rather
// than roll over into March.
TEST(S3Rules, ListingTimes) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"2024-01-02T03:04:05.678Z", 1704164645678ull},
      {"2024-01-02T03:04:05Z", 1704164645000ull},
      {"2024-01-02T03:04:05.678901Z", std::nullopt},
      {"2024-01-02T03:04:05.6Z", std::nullopt},
      {"2024-01-02T03:04:05+00:00", std::nullopt},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_s3_time_ms(text), ms) << text;
}

TEST(S3Rules, StrictUtf8Texts) {
  EXPECT_EQ(util::utf8_decode_error("ok \xE2\x82\xAC"), std::nullopt);
  EXPECT_EQ(util::utf8_decode_error("\x89PNG"), "invalid utf-8 sequence of 1 bytes from index 0");
  // The literal is split because a hex escape takes every hex digit that follows, so "\x82c" would
  // be read as one escape. The c breaks off a three-byte sequence after two valid bytes, hence a
  // length of 2.
  EXPECT_EQ(util::utf8_decode_error("ab\xE2\x82"
                                    "c"),
            "invalid utf-8 sequence of 2 bytes from index 2");
  // The same two bytes at the end of the text count as incomplete, not invalid, since more input
  // could still finish them.
  EXPECT_EQ(util::utf8_decode_error("ab\xE2\x82"), "incomplete utf-8 byte sequence from index 2");
  // These bytes would encode the surrogate U+D800. A0 may not follow ED, so only the first byte is
  // counted as the bad sequence.
  EXPECT_EQ(util::utf8_decode_error("\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

// Names come back sorted without regard to case, duplicates kept. The root's name and a missing
// Buckets element don't matter, but a second Buckets element, Bucket elements separated by another
// element, or a Bucket without a Name fails the whole reading instead of giving a partial list.
TEST(S3Rules, BucketListReading) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* body;
    std::optional<Names> names;  // nullopt: the reading fails
  };
  const Case cases[] = {
      {"standard reply",
       R"(<?xml version="1.0"?><ListAllMyBucketsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
          <Owner><ID>1</ID></Owner><Buckets>
          <Bucket><Name>beta</Name><CreationDate>2024-01-01T00:00:00.000Z</CreationDate><BucketRegion>x</BucketRegion></Bucket>
          <Bucket><Name>Alpha</Name></Bucket><Bucket><Name>alpha</Name></Bucket><Bucket><Name>beta</Name></Bucket>
          </Buckets><ContinuationToken>t</ContinuationToken></ListAllMyBucketsResult>)",
       Names{"Alpha", "alpha", "beta", "beta"}},
      {"other root, no Buckets", "<Whatever><Owner/></Whatever>", Names{}},
      {"empty Buckets", "<R><Buckets/></R>", Names{}},
      {"final sigma sorts by full lower-casing",
       "<R><Buckets><Bucket><Name>ΟΔΟΣ</Name></Bucket><Bucket><Name>b</Name></Bucket></Buckets></R>",
       Names{"b", "ΟΔΟΣ"}},
      {"two Buckets elements", "<R><Buckets/><Buckets/></R>", std::nullopt},
      {"split Bucket runs",
       "<R><Buckets><Bucket><Name>a</Name></Bucket><X/><Bucket><Name>b</Name></Bucket></Buckets></R>",
       std::nullopt},
      {"Bucket without Name", "<R><Buckets><Bucket><Name>a</Name></Bucket><Bucket/></Buckets></R>",
       std::nullopt},
      {"empty body", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parse_bucket_names(c.body);
    // Stops the test on a mismatch, so whenever r holds a value below, c.names does too and may be
    // dereferenced.
    ASSERT_EQ(r.has_value(), c.names.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(*r, *c.names) << c.name;
    }
  }
}

TEST(S3Rules, PartSizes) {
  EXPECT_EQ(multipart_part_size(100ull << 20), kMinPartSize);
  // 200 GiB needs parts above 8 MiB to stay within 10,000 parts.
  const uint64_t big = 200ull << 30;
  // Rounds the division up, because a last, shorter part counts as well. For 10,000 parts to hold
  // 200 GiB, each must be at least 21,474,837 bytes.
  EXPECT_LE((big + multipart_part_size(big) - 1) / multipart_part_size(big), kMaxParts);
}

}  // namespace
}  // namespace zorvyn::s3
