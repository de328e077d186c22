#include "ssh/bcrypt_pbkdf.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "ssh/bcrypt_pbkdf_tables.h"

namespace zorvyn::ssh {
namespace {

constexpr std::size_t kShaLen = 64;    // SHA-512 digest
constexpr std::size_t kHashWords = 8;  // bcrypt_hash output: 8 words = 32 bytes
constexpr std::size_t kHashBytes = kHashWords * 4;
static_assert(kBcryptPbkdfMaxOutput == kHashBytes * kHashBytes);

struct Blowfish {
  std::uint32_t p[18];
  std::uint32_t s[4][256];

  Blowfish() {
    std::memcpy(p, blowfish_init::kP, sizeof p);
    std::memcpy(s, blowfish_init::kS, sizeof s);
  }
  ~Blowfish() { OPENSSL_cleanse(this, sizeof *this); }
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }

  void encipher(std::uint32_t& xl, std::uint32_t& xr) const {
    std::uint32_t l = xl ^ p[0];
    std::uint32_t r = xr;
    for (int i = 1; i <= 16; i += 2) {
      r ^= f(l) ^ p[i];
      l ^= f(r) ^ p[i + 1];
    }
    xl = r ^ p[17];
    xr = l;
  }

  // Reads the next big-endian word of `data`, cycling through it.
  static std::uint32_t stream_word(std::span<const std::uint8_t> data, std::size_t& pos) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= data.size()) pos = 0;
      w = (w << 8) | data[pos++];
    }
    return w;
  }

  // Eksblowfish's expand step; without `data` it is the salt-less expand0state.
  void expand(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
    std::size_t j = 0;
    for (auto& word : p) word ^= stream_word(key, j);
    j = 0;
    std::uint32_t l = 0, r = 0;
    auto next = [&](std::uint32_t& a, std::uint32_t& b) {
      if (!data.empty()) {
        l ^= stream_word(data, j);
        r ^= stream_word(data, j);
      }
      encipher(l, r);
      a = l;
      b = r;
    };
    for (int i = 0; i < 18; i += 2) next(p[i], p[i + 1]);
    for (auto& box : s)
      for (int k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
  }
};

void sha512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  if (!b.empty()) EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
}

void bcrypt_hash(const std::uint8_t* sha_pass, const std::uint8_t* sha_salt, std::uint8_t* out) {
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  static_assert(sizeof kMagic - 1 == kHashBytes);
  const std::span<const std::uint8_t> pass(sha_pass, kShaLen);
  const std::span<const std::uint8_t> salt(sha_salt, kShaLen);
  Blowfish state;
  state.expand(salt, pass);
  for (int i = 0; i < 64; ++i) {
    state.expand({}, salt);
    state.expand({}, pass);
  }
  std::array<std::uint32_t, kHashWords> cdata;
  std::size_t j = 0;
  const std::span<const std::uint8_t> magic(reinterpret_cast<const std::uint8_t*>(kMagic), kHashBytes);
  for (auto& w : cdata) w = Blowfish::stream_word(magic, j);
  for (int i = 0; i < 64; ++i)
    for (std::size_t k = 0; k < kHashWords; k += 2) state.encipher(cdata[k], cdata[k + 1]);
  for (std::size_t i = 0; i < kHashWords; ++i) {  // little-endian out, as the reference does
    out[4 * i + 0] = cdata[i] & 0xff;
    out[4 * i + 1] = (cdata[i] >> 8) & 0xff;
    out[4 * i + 2] = (cdata[i] >> 16) & 0xff;
    out[4 * i + 3] = cdata[i] >> 24;
  }
  OPENSSL_cleanse(cdata.data(), sizeof cdata);
}

}  // namespace

Result<void> bcrypt_pbkdf(std::span<const std::uint8_t> pass, std::span<const std::uint8_t> salt,
                          std::uint32_t rounds, std::span<std::uint8_t> out) {
  if (rounds < 1 || pass.empty() || salt.empty() || out.empty() || out.size() > kBcryptPbkdfMaxOutput)
    return fail("invalid bcrypt_pbkdf parameters");
  const std::size_t key_len = out.size();
  const std::size_t stride = (key_len + kHashBytes - 1) / kHashBytes;
  const std::size_t amount = (key_len + stride - 1) / stride;

  std::uint8_t sha_pass[kShaLen], sha_salt[kShaLen];
  std::uint8_t block[kHashBytes], tmp[kHashBytes];
  sha512(pass, {}, sha_pass);
  std::size_t left = key_len;
  for (std::uint32_t count = 1; left > 0; ++count) {
    const std::uint8_t count_be[4] = {
        static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
        static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    sha512(salt, count_be, sha_salt);
    bcrypt_hash(sha_pass, sha_salt, tmp);
    std::memcpy(block, tmp, sizeof block);
    for (std::uint32_t r = 1; r < rounds; ++r) {
      sha512(tmp, {}, sha_salt);
      bcrypt_hash(sha_pass, sha_salt, tmp);
      for (std::size_t k = 0; k < kHashBytes; ++k) block[k] ^= tmp[k];
    }
    // Unlike PBKDF2 the output bytes are spread across the key, one per stride.
    std::size_t i = 0;
    for (; i < std::min(amount, left); ++i) {
      const std::size_t dest = i * stride + (count - 1);
      if (dest >= key_len) break;
      out[dest] = block[i];
    }
    left -= i;
  }
  OPENSSL_cleanse(sha_pass, sizeof sha_pass);
  OPENSSL_cleanse(sha_salt, sizeof sha_salt);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(tmp, sizeof tmp);
  return {};
}

}  // namespace zorvyn::ssh
