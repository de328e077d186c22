// Signer checked against AWS's published S3 examples (examplebucket, 2013-05-24) and the general
// IAM example, plus vectors computed offline with botocore for what the examples do not cover:
// session token, percent-encoded Unicode key, empty region, copy source.
#include <gtest/gtest.h>

#include "s3/sigv4.h"

namespace zorvyn::s3 {
namespace {

const SigV4Credentials kAwsExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
constexpr std::string_view kDate = "20130524T000000Z";

struct Vector {
  const char* name;
  SigV4Request request;
  SigV4Credentials credentials;
  const char* region;
  const char* signature;
};

TEST(S3SigV4, PublishedAndOfflineVectors) {
  const std::string empty(kEmptyPayloadHash);
  SigV4Credentials with_token = kAwsExample;
  with_token.session_token = "FQoG/token+with=chars";
  const Vector vectors[] = {
      {"GET object with Range",
       {"GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}, {{"Range", "bytes=0-9"}}, empty},
       kAwsExample,
       "us-east-1",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object, reserved character in the key",
       {"PUT",
        "examplebucket.s3.amazonaws.com",
        "/" + uri_encode("test$file.text", true),
        {},
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        sha256_hex("Welcome to Amazon S3.")},
       kAwsExample,
       "us-east-1",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle, empty query value",
       {"GET", "examplebucket.s3.amazonaws.com", "/", {{"lifecycle", ""}}, {}, empty},
       kAwsExample,
       "us-east-1",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"list objects, query given unsorted",
       {"GET", "examplebucket.s3.amazonaws.com", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, empty},
       kAwsExample,
       "us-east-1",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"session token and a Unicode key with blank and plus",
       {"GET", "127.0.0.1:4568", "/b1/" + uri_encode("photos/été a+b.txt", true), {}, {}, empty},
       with_token,
       "us-east-1",
       "5195b7cfde4c35375e477798562a41c15145c41ec9238dafef82422b2013b439"},
      {"empty region, token with + / = in the query",
       {"GET",
        "127.0.0.1:4568",
        "/b1",
        {{"prefix", "a b/"}, {"list-type", "2"}, {"continuation-token", "1/ab+c=="}},
        {},
        empty},
       kAwsExample,
       "",
       "16cf4b46ddd525390ecf5af1a6eddbdf0e3e94f44226bfd1c428c53709b4c115"},
      {"copy source header",
       {"PUT",
        "127.0.0.1:4568",
        "/b1/dst%20key.txt",
        {},
        {{"x-amz-copy-source", "b1/" + uri_encode("src key+1.txt", true)}, {"Content-Type", "text/plain"}},
        empty},
       kAwsExample,
       "eu-west-1",
       "05a8dccdb70c073d2b07409ceea67f3a52a28fd8591c032590ec3eb23babe1b3"},
  };
  for (const Vector& v : vectors) {
    const SigV4Result r = sign_v4(v.request, v.credentials, v.region, kDate);
    EXPECT_EQ(r.signature, v.signature) << v.name << "\n" << r.canonical_request;
  }
}

TEST(S3SigV4, CanonicalFormsOfTheGetExample) {
  const SigV4Request req{"GET", "examplebucket.s3.amazonaws.com", "/test.txt",
                         {},    {{"Range", "bytes=0-9"}},         std::string(kEmptyPayloadHash)};
  const SigV4Result r = sign_v4(req, kAwsExample, "us-east-1", kDate);
  EXPECT_EQ(r.canonical_request,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(r.string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(r.headers_to_add.back().second,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(S3SigV4, GeneralIamExample) {
  const SigV4Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  const SigV4Request req{"GET",
                         "iam.amazonaws.com",
                         "/",
                         {{"Action", "ListUsers"}, {"Version", "2010-05-08"}},
                         {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
                         std::string(kEmptyPayloadHash)};
  const SigV4Result r = sign_v4(req, creds, "us-east-1", "20150830T123600Z", "iam");
  EXPECT_EQ(r.signature, "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(S3SigV4, UriEncoding) {
  EXPECT_EQ(uri_encode("a b+c/d~e_f.g-h", true), "a%20b%2Bc/d~e_f.g-h");
  EXPECT_EQ(uri_encode("a/b=c", false), "a%2Fb%3Dc");
  EXPECT_EQ(uri_encode("é", true), "%C3%A9");
  EXPECT_EQ(uri_encode("../x", true), "../x");  // dot segments stay literal; curl is told not to fold them
  EXPECT_EQ(canonical_query({{"b", "2"}, {"a", ""}, {"a b", "x"}}), "a=&a%20b=x&b=2");
}

}  // namespace
}  // namespace zorvyn::s3
