#include "ssh/keys.h"
#include "util/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "ssh/bcrypt_pbkdf.h"
#include "util/base64.h"
#include "util/text.h"

namespace zorvyn::ssh {
namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kOpensshLabel = "OPENSSH PRIVATE KEY";
constexpr std::size_t kLineWidth = 70;  // OpenSSH wraps its Base64 body at 70 columns
constexpr std::size_t kSaltBytes = 16;
constexpr std::uint32_t kKdfRounds = 16;
constexpr std::size_t kAesKeyBytes = 32, kAesIvBytes = 16;
constexpr std::size_t kPlainBlock = 8, kAesBlock = 16;
// OpenSSH's own bounds: RSA keys below 1024 bits are refused, and no integer in a key file is
// longer than 16384 bits.
constexpr int kMinRsaBits = 1024;
constexpr int kMaxRsaBits = 16384;
constexpr std::size_t kMaxMpintBytes = kMaxRsaBits / 8 + 1;
constexpr std::size_t kEd25519Bytes = 32;

constexpr std::string_view kInvalidFormat = "invalid format";
constexpr std::string_view kTruncated = "truncated key data";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::unexpected<Error> crypto_fail() {
  ERR_clear_error();  // OpenSSL's queue is per thread: leave nothing behind for the next caller
  return fail(ErrorKind::Crypto, std::string(kCryptoError));
}

// Base64 is the shared strict codec (standard alphabet, padded, zero trailing bits).
std::string base64_encode(std::string_view in) { return util::base64_encode_standard(in); }

std::optional<std::string> base64_decode(std::string_view in) {
  auto r = util::base64_decode_standard(in);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// ---- SSH wire encoding ----

void put_u32(std::string& out, std::uint32_t v) {
  out += {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}
void put_mpint(std::string& out, const BIGNUM* bn) {
  const int n = BN_num_bytes(bn);
  std::string bytes(static_cast<std::size_t>(n) + 1, '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data() + 1));
  // A leading zero byte keeps a set high bit from reading as negative.
  const bool keep_zero = n > 0 && (std::uint8_t(bytes[1]) & 0x80);
  put_string(out, std::string_view(bytes).substr(keep_zero ? 0 : 1));
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

class Reader final {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  bool empty() const { return d_.empty(); }
  std::string_view rest() const { return d_; }

  Result<std::uint32_t> u32() {
    if (d_.size() < 4) return fail(std::string(kTruncated));
    const auto b = [&](int i) { return std::uint32_t(std::uint8_t(d_[i])); };
    const std::uint32_t v = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    d_.remove_prefix(4);
    return v;
  }
  Result<std::string_view> string() {
    auto len = u32();
    if (!len) return std::unexpected(len.error());
    if (*len > d_.size()) return fail(std::string(kTruncated));
    const std::string_view s = d_.substr(0, *len);
    d_.remove_prefix(*len);
    return s;
  }
  // A non-negative mpint.
  Result<Bn> mpint() {
    auto s = string();
    if (!s) return std::unexpected(s.error());
    if (s->size() > kMaxMpintBytes) return fail("integer too large");
    if (!s->empty() && (std::uint8_t((*s)[0]) & 0x80)) return fail("negative integer");
    Bn bn(BN_secure_new());
    if (!bn ||
        !BN_bin2bn(reinterpret_cast<const unsigned char*>(s->data()), static_cast<int>(s->size()), bn.get()))
      return crypto_fail();
    return bn;
  }

 private:
  std::string_view d_;
};

// ---- OpenSSL key parts ----

Result<Bn> bn_param(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return crypto_fail();
  return Bn(bn);
}

const char* curve_group(KeyType t) {
  switch (t) {
    case KeyType::EcdsaP256:
      return "P-256";
    case KeyType::EcdsaP384:
      return "P-384";
    case KeyType::EcdsaP521:
      return "P-521";
    default:
      return nullptr;
  }
}
std::string_view curve_ssh_name(KeyType t) {
  return key_type_name(t).substr(std::string_view("ecdsa-sha2-").size());
}

std::optional<KeyType> type_from_name(std::string_view name) {
  for (KeyType t :
       {KeyType::Ed25519, KeyType::Rsa, KeyType::EcdsaP256, KeyType::EcdsaP384, KeyType::EcdsaP521})
    if (key_type_name(t) == name) return t;
  return std::nullopt;
}

Result<std::string> ec_public_point(EVP_PKEY* pkey) {
  // Public points are written uncompressed in SSH, whatever form the key was read in.
  EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  std::size_t len = 0;
  if (!EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len)) return crypto_fail();
  std::string q(len, '\0');
  if (!EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY,
                                       reinterpret_cast<unsigned char*>(q.data()), q.size(), &len))
    return crypto_fail();
  q.resize(len);
  return q;
}

Result<std::string> raw_ed25519(const EVP_PKEY* pkey, bool priv) {
  std::string out(kEd25519Bytes, '\0');
  std::size_t len = out.size();
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  if (!(priv ? EVP_PKEY_get_raw_private_key(pkey, p, &len) : EVP_PKEY_get_raw_public_key(pkey, p, &len)) ||
      len != kEd25519Bytes)
    return crypto_fail();
  return out;
}

// The type-specific private fields of the OpenSSH private section.
Result<void> put_private_fields(std::string& out, const PrivateKey& key) {
  EVP_PKEY* pkey = key.pkey();
  switch (key.type()) {
    case KeyType::Ed25519: {
      auto pub = raw_ed25519(pkey, false);
      auto seed = raw_ed25519(pkey, true);
      if (!pub || !seed) return crypto_fail();
      put_string(out, *pub);
      SecretString sk(*seed + *pub);
      OPENSSL_cleanse(seed->data(), seed->size());
      put_string(out, sk.str());
      return {};
    }
    case KeyType::Rsa: {
      static constexpr const char* kFields[] = {OSSL_PKEY_PARAM_RSA_N,       OSSL_PKEY_PARAM_RSA_E,
                                                OSSL_PKEY_PARAM_RSA_D,       OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                                                OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2};
      for (const char* f : kFields) {
        auto bn = bn_param(pkey, f);
        if (!bn) return std::unexpected(bn.error());
        put_mpint(out, bn->get());
      }
      return {};
    }
    default: {
      auto q = ec_public_point(pkey);
      auto d = bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY);
      if (!q || !d) return crypto_fail();
      put_string(out, curve_ssh_name(key.type()));
      put_string(out, *q);
      put_mpint(out, d->get());
      return {};
    }
  }
}

Result<PrivateKey> key_from_params(KeyType type, const char* algorithm, OSSL_PARAM_BLD* bld) {
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0)
    return crypto_fail();
  return PrivateKey(type, raw);
}

Result<PrivateKey> read_ed25519(Reader& r) {
  auto pub = r.string();
  if (!pub) return std::unexpected(pub.error());
  auto sk = r.string();
  if (!sk) return std::unexpected(sk.error());
  if (pub->size() != kEd25519Bytes || sk->size() != 2 * kEd25519Bytes || sk->substr(kEd25519Bytes) != *pub)
    return fail(std::string(kInvalidFormat));
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(sk->data()), kEd25519Bytes));
  if (!pkey) return crypto_fail();
  auto derived = raw_ed25519(pkey.get(), false);
  if (!derived || *derived != *pub) return fail("public and private keys do not match");
  return PrivateKey(KeyType::Ed25519, pkey.release());
}

Result<PrivateKey> rsa_from_parts(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p,
                                  const BIGNUM* q) {
  const int bits = BN_num_bits(n);
  if (bits < kMinRsaBits || bits > kMaxRsaBits) return fail("unsupported RSA key size");
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
  Bn pq(BN_secure_new()), p1(BN_secure_new()), q1(BN_secure_new()), dmp1(BN_secure_new()),
      dmq1(BN_secure_new()), iqmp(BN_secure_new()), ed(BN_secure_new());
  if (!ctx || !pq || !p1 || !q1 || !dmp1 || !dmq1 || !iqmp || !ed) return crypto_fail();
  // A damaged key must fail here rather than sign garbage later: n = p*q and e*d = 1 mod p-1, q-1.
  if (BN_is_zero(p) || BN_is_zero(q) || BN_is_one(p) || BN_is_one(q) || !BN_is_odd(e) ||
      !BN_mul(pq.get(), p, q, ctx.get()) || BN_cmp(pq.get(), n) != 0)
    return fail("invalid RSA key");
  if (!BN_sub(p1.get(), p, BN_value_one()) || !BN_sub(q1.get(), q, BN_value_one()) ||
      !BN_mod(dmp1.get(), d, p1.get(), ctx.get()) || !BN_mod(dmq1.get(), d, q1.get(), ctx.get()))
    return crypto_fail();
  for (const BIGNUM* m : {p1.get(), q1.get()})
    if (!BN_mod_mul(ed.get(), e, d, m, ctx.get()) || !BN_is_one(ed.get())) return fail("invalid RSA key");
  if (!BN_mod_inverse(iqmp.get(), q, p, ctx.get())) {
    ERR_clear_error();
    return fail("invalid RSA key");
  }
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
    return crypto_fail();
  return key_from_params(KeyType::Rsa, "RSA", bld.get());
}

Result<PrivateKey> read_rsa(Reader& r) {
  Bn parts[6];  // n e d iqmp p q; OpenSSH's iqmp is recomputed rather than trusted
  for (auto& part : parts) {
    auto bn = r.mpint();
    if (!bn) return std::unexpected(bn.error());
    part = std::move(*bn);
  }
  return rsa_from_parts(parts[0].get(), parts[1].get(), parts[2].get(), parts[4].get(), parts[5].get());
}

Result<PrivateKey> read_ecdsa(Reader& r, KeyType type) {
  auto curve = r.string();
  if (!curve) return std::unexpected(curve.error());
  if (*curve != curve_ssh_name(type)) return fail(std::string(kInvalidFormat));
  auto q = r.string();
  if (!q) return std::unexpected(q.error());
  auto d = r.mpint();
  if (!d) return std::unexpected(d.error());
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve_group(type), 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, q->data(), q->size()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d->get()))
    return crypto_fail();
  auto key = key_from_params(type, "EC", bld.get());
  if (!key) return fail("invalid ECDSA key");
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1 || EVP_PKEY_pairwise_check(check.get()) != 1) {
    ERR_clear_error();
    return fail("invalid ECDSA key");
  }
  return key;
}

Result<SecretString> aes256_ctr(std::string_view passphrase, std::string_view salt, std::uint32_t rounds,
                                std::string_view data) {
  std::array<std::uint8_t, kAesKeyBytes + kAesIvBytes> kiv{};
  auto kdf = bcrypt_pbkdf({reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()},
                          {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, rounds, kiv);
  if (!kdf) return std::unexpected(kdf.error());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  SecretString out(std::string(data.size(), '\0'));
  int len = 0, fin = 0;
  const bool ok =
      ctx &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, kiv.data(), kiv.data() + kAesKeyBytes) &&
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.mut().data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) &&
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.mut().data()) + len, &fin);
  OPENSSL_cleanse(kiv.data(), kiv.size());
  if (!ok) return crypto_fail();
  return out;
}

std::string armour(std::string_view label, std::string_view der) {
  const std::string b64 = base64_encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < b64.size(); i += kLineWidth) {
    out.append(b64, i, kLineWidth);
    out += '\n';
  }
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

// Drops every White_Space character; bytes that are not well-formed UTF-8 stay as they are.
std::string remove_spaces(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t next = i;
    const char32_t cp = util::next_code_point(s, next);
    if (util::is_unicode_space(cp) && util::is_valid_utf8(s.substr(i, next - i)))
      i = next;
    else
      out += s[i++];
  }
  return out;
}

std::string crlf_to_lf_with_final_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

bool printable_label(std::string_view label) {
  return !label.empty() && label.size() <= 40 && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
  });
}

// The Base64 body between the armour lines of `label`, line breaks removed.
Result<std::string> armour_body(std::string_view text, std::string_view label) {
  text = trim_unicode_space(text);
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  if (!text.starts_with(begin)) {
    if (text.starts_with("-----BEGIN ")) {
      const std::size_t close = text.find("-----", 11);
      const std::string_view other = close == text.npos ? std::string_view{} : text.substr(11, close - 11);
      if (printable_label(other))
        return fail("unexpected PEM label \"" + std::string(other) + "\", expected \"" + std::string(label) +
                    "\"");
      return fail("unexpected PEM label, expected \"" + std::string(label) + "\"");
    }
    return fail("no PEM armour with the label \"" + std::string(label) + "\"");
  }
  if (!text.ends_with(end)) return fail("PEM end line missing or not matching");
  std::string_view body = text.substr(begin.size(), text.size() - begin.size() - end.size());
  if (!body.starts_with('\n') && !body.starts_with("\r\n")) return fail("malformed PEM armour");
  std::string b64;
  b64.reserve(body.size());
  for (char c : body)
    if (c != '\n' && c != '\r') b64 += c;
  return b64;
}

}  // namespace

void SecretString::wipe() {
  if (!s_.empty()) OPENSSL_cleanse(s_.data(), s_.size());
  s_.clear();
}

std::string_view key_type_name(KeyType type) {
  switch (type) {
    case KeyType::Ed25519:
      return "ssh-ed25519";
    case KeyType::Rsa:
      return "ssh-rsa";
    case KeyType::EcdsaP256:
      return "ecdsa-sha2-nistp256";
    case KeyType::EcdsaP384:
      return "ecdsa-sha2-nistp384";
    case KeyType::EcdsaP521:
      return "ecdsa-sha2-nistp521";
  }
  return "";
}

PrivateKey::PrivateKey(KeyType type, evp_pkey_st* pkey, std::string comment)
    : type_(type), pkey_(pkey), comment_(std::move(comment)) {}
PrivateKey::~PrivateKey() { EVP_PKEY_free(pkey_); }
PrivateKey::PrivateKey(PrivateKey&& o) noexcept
    : type_(o.type_), pkey_(std::exchange(o.pkey_, nullptr)), comment_(std::move(o.comment_)) {}
PrivateKey& PrivateKey::operator=(PrivateKey&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(pkey_);
    type_ = o.type_;
    pkey_ = std::exchange(o.pkey_, nullptr);
    comment_ = std::move(o.comment_);
  }
  return *this;
}

std::string_view trim_unicode_space(std::string_view text) { return util::trim_unicode(text); }

Result<PrivateKey> generate_private_key(KeyKind kind, std::uint32_t bits) {
  switch (kind) {
    case KeyKind::Ed25519: {
      std::array<unsigned char, kEd25519Bytes> seed;
      if (RAND_bytes(seed.data(), seed.size()) != 1) return crypto_fail();
      EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
      OPENSSL_cleanse(seed.data(), seed.size());
      if (!pkey) return crypto_fail();
      return PrivateKey(KeyType::Ed25519, pkey);
    }
    case KeyKind::Rsa: {
      const std::uint32_t size = (bits == 2048 || bits == 3072 || bits == 4096) ? bits : kDefaultRsaBits;
      PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
      EVP_PKEY* raw = nullptr;
      if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
          EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(size)) <= 0 ||
          EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        return crypto_fail();
      PrivateKey key(KeyType::Rsa, raw);
      if (EVP_PKEY_get_bits(raw) != static_cast<int>(size)) return crypto_fail();
      return key;
    }
    case KeyKind::Ecdsa: {
      KeyType type = KeyType::EcdsaP256;
      if (bits == 384) type = KeyType::EcdsaP384;
      if (bits == 521) type = KeyType::EcdsaP521;
      EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_group(type));
      if (!pkey) return crypto_fail();
      return PrivateKey(type, pkey);
    }
  }
  return fail(std::string(kUnsupportedAlgorithm));
}

Result<std::string> public_key_blob(const PrivateKey& key) {
  std::string blob;
  put_string(blob, key_type_name(key.type()));
  switch (key.type()) {
    case KeyType::Ed25519: {
      auto pub = raw_ed25519(key.pkey(), false);
      if (!pub) return std::unexpected(pub.error());
      put_string(blob, *pub);
      break;
    }
    case KeyType::Rsa: {
      auto e = bn_param(key.pkey(), OSSL_PKEY_PARAM_RSA_E);
      auto n = bn_param(key.pkey(), OSSL_PKEY_PARAM_RSA_N);
      if (!e || !n) return crypto_fail();
      put_mpint(blob, e->get());
      put_mpint(blob, n->get());
      break;
    }
    default: {
      auto q = ec_public_point(key.pkey());
      if (!q) return std::unexpected(q.error());
      put_string(blob, curve_ssh_name(key.type()));
      put_string(blob, *q);
    }
  }
  return blob;
}

Result<std::string> public_key_line(const PrivateKey& key) {
  auto blob = public_key_blob(key);
  if (!blob) return std::unexpected(blob.error());
  std::string line(key_type_name(key.type()));
  line += ' ';
  line += base64_encode(*blob);
  if (!key.comment().empty()) {
    line += ' ';
    line += key.comment();
  }
  return line;
}

std::string public_key_fingerprint(std::string_view blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(blob.data(), blob.size(), digest, &len, EVP_sha256(), nullptr);
  std::string b64 = base64_encode({reinterpret_cast<const char*>(digest), len});
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

Result<SecretString> encode_openssh_private_key(const PrivateKey& key, std::string_view passphrase) {
  const bool encrypt = !passphrase.empty();
  auto blob = public_key_blob(key);
  if (!blob) return std::unexpected(blob.error());
  std::uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) return crypto_fail();
  SecretString section;
  std::string& s = section.mut();
  put_u32(s, check);
  put_u32(s, check);
  put_string(s, key_type_name(key.type()));
  if (auto ok = put_private_fields(s, key); !ok) return std::unexpected(ok.error());
  put_string(s, key.comment());
  const std::size_t block = encrypt ? kAesBlock : kPlainBlock;
  for (std::uint8_t pad = 1; s.size() % block != 0; ++pad) s += char(pad);

  std::string salt;
  if (encrypt) {
    salt.resize(kSaltBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1) return crypto_fail();
    auto sealed = aes256_ctr(passphrase, salt, kKdfRounds, section.str());
    if (!sealed) return std::unexpected(sealed.error());
    section = std::move(*sealed);
  }
  SecretString body;
  std::string& b = body.mut();
  b += kMagic;
  put_string(b, encrypt ? "aes256-ctr" : "none");
  put_string(b, encrypt ? "bcrypt" : "none");
  std::string options;
  if (encrypt) {
    put_string(options, salt);
    put_u32(options, kKdfRounds);
  }
  put_string(b, options);
  put_u32(b, 1);
  put_string(b, *blob);
  put_string(b, section.str());
  return SecretString(armour(kOpensshLabel, b));
}

Result<OpensshKeyFile> parse_openssh_private_key(std::string_view text) {
  auto b64 = armour_body(text, kOpensshLabel);
  if (!b64) return std::unexpected(b64.error());
  std::optional<std::string> decoded = base64_decode(*b64);
  OPENSSL_cleanse(b64->data(), b64->size());
  if (!decoded) return fail("invalid Base64 in the key body");
  SecretString raw(std::move(*decoded));
  std::string_view data = raw.str();
  if (!data.starts_with(kMagic)) return fail("not an openssh-key-v1 key");
  Reader r(data.substr(kMagic.size()));
  OpensshKeyFile file;
  auto cipher = r.string();
  if (!cipher) return std::unexpected(cipher.error());
  auto kdf = r.string();
  if (!kdf) return std::unexpected(kdf.error());
  auto options = r.string();
  if (!options) return std::unexpected(options.error());
  if ((*cipher != "none" && *cipher != "aes256-ctr") || (*kdf != "none" && *kdf != "bcrypt"))
    return fail(std::string(kUnsupportedAlgorithm));
  if ((*cipher == "none") != (*kdf == "none")) return fail(std::string(kInvalidFormat));
  if (*kdf == "none") {
    if (!options->empty()) return fail(std::string(kInvalidFormat));
  } else {
    Reader opt(*options);
    auto salt = opt.string();
    if (!salt) return std::unexpected(salt.error());
    auto rounds = opt.u32();
    if (!rounds) return std::unexpected(rounds.error());
    if (!opt.empty() || salt->empty() || *rounds == 0) return fail("invalid bcrypt options");
    file.salt_ = *salt;
    file.rounds_ = *rounds;
  }
  file.cipher_ = *cipher;
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  if (*count != 1) return fail("the file must hold exactly one key");
  auto pub = r.string();
  if (!pub) return std::unexpected(pub.error());
  auto priv = r.string();
  if (!priv) return std::unexpected(priv.error());
  if (!r.empty()) return fail("trailing data after the key");
  const std::size_t block = file.encrypted() ? kAesBlock : kPlainBlock;
  if (priv->empty() || priv->size() % block != 0) return fail(std::string(kInvalidFormat));
  file.public_blob_ = *pub;
  file.private_section_ = *priv;
  return file;
}

Result<PrivateKey> OpensshKeyFile::decode(std::string_view passphrase) const {
  SecretString plain;
  if (encrypted()) {
    if (passphrase.empty()) return fail(ErrorKind::PassphraseRequired, "passphrase required");
    auto opened = aes256_ctr(passphrase, salt_, rounds_, private_section_);
    if (!opened) return std::unexpected(opened.error());
    plain = std::move(*opened);
  } else {
    plain = SecretString(private_section_);
  }
  Reader r(plain.str());
  auto c1 = r.u32();
  auto c2 = r.u32();
  if (!c1 || !c2 || *c1 != *c2)
    return fail(ErrorKind::Crypto, std::string(kCryptoError));  // a wrong passphrase shows here
  auto name = r.string();
  if (!name) return std::unexpected(name.error());
  const std::optional<KeyType> type = type_from_name(*name);
  if (!type) return fail(std::string(kUnsupportedAlgorithm));
  Result<PrivateKey> key = *type == KeyType::Ed25519 ? read_ed25519(r)
                           : *type == KeyType::Rsa   ? read_rsa(r)
                                                     : read_ecdsa(r, *type);
  if (!key) return key;
  auto comment = r.string();
  if (!comment) return std::unexpected(comment.error());
  const std::string_view pad = r.rest();
  const std::size_t block = encrypted() ? kAesBlock : kPlainBlock;
  if (pad.size() >= block) return fail(std::string(kInvalidFormat));
  for (std::size_t i = 0; i < pad.size(); ++i)
    if (std::uint8_t(pad[i]) != i + 1) return fail("invalid padding");
  auto blob = public_key_blob(*key);
  if (!blob) return std::unexpected(blob.error());
  if (*blob != public_blob_) return fail("public and private keys do not match");
  key->set_comment(std::string(*comment));
  return key;
}

Result<PrivateKey> read_pem_private_key(std::string_view text, std::string_view passphrase) {
  struct Pass {
    std::string_view text;
    bool asked = false;
  } pass{passphrase};
  const auto cb = [](char* buf, int size, int, void* u) -> int {
    auto* p = static_cast<Pass*>(u);
    p->asked = true;
    if (p->text.empty() || p->text.size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buf, p->text.data(), p->text.size());
    return static_cast<int>(p->text.size());
  };
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return crypto_fail();
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, cb, &pass);
  ERR_clear_error();
  if (!raw) {
    if (pass.asked && passphrase.empty()) return fail(ErrorKind::PassphraseRequired, "passphrase required");
    if (pass.asked) return fail(ErrorKind::Crypto, std::string(kCryptoError));
    return fail("not a readable PEM private key");
  }
  Pkey pkey(raw);
  std::optional<KeyType> type;
  if (EVP_PKEY_get_base_id(raw) == EVP_PKEY_ED25519) type = KeyType::Ed25519;
  if (EVP_PKEY_get_base_id(raw) == EVP_PKEY_RSA) type = KeyType::Rsa;
  if (EVP_PKEY_get_base_id(raw) == EVP_PKEY_EC) {
    char group[64] = {};
    std::size_t len = 0;
    if (EVP_PKEY_get_group_name(raw, group, sizeof group, &len)) {
      const std::string_view g(group, len);
      if (g == "prime256v1" || g == "P-256") type = KeyType::EcdsaP256;
      if (g == "secp384r1" || g == "P-384") type = KeyType::EcdsaP384;
      if (g == "secp521r1" || g == "P-521") type = KeyType::EcdsaP521;
    }
  }
  if (!type) return fail(std::string(kUnsupportedAlgorithm));
  if (*type == KeyType::Rsa) {
    const int bits = EVP_PKEY_get_bits(raw);
    if (bits < kMinRsaBits || bits > kMaxRsaBits) return fail("unsupported RSA key size");
  }
  return PrivateKey(*type, pkey.release());
}

Result<PrivateKey> read_private_key(std::string_view text, std::optional<std::string_view> passphrase) {
  const std::string_view pass = passphrase.value_or("");
  if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") == text.npos &&
      text.find("-----BEGIN ") != text.npos) {
    auto key = read_pem_private_key(text, pass);
    if (key) return std::move(*key);
    if (key.error().is(ErrorKind::PassphraseRequired) || key.error().is(ErrorKind::Crypto))
      return std::unexpected(std::move(key).error());
    return fail(std::move(key.error().message));
  }
  auto file = parse_openssh_private_key(text);
  if (!file) return fail(std::move(file.error().message));
  if (file->encrypted() && pass.empty()) return fail(ErrorKind::PassphraseRequired, "passphrase required");
  auto key = file->decode(pass);
  // Whatever stops an encrypted key from decoding is the passphrase's failure to open it.
  if (!key)
    return fail(file->encrypted() ? ErrorKind::Crypto : ErrorKind::Other, std::move(key.error().message));
  return std::move(*key);
}

std::string normalize_key_text(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  const std::size_t b = t.find("-----BEGIN ");
  const std::size_t l = b == t.npos ? t.npos : t.find("-----", b + 11);
  const std::size_t e = l == t.npos ? t.npos : t.find("-----END ", l + 5);
  const std::size_t f = e == t.npos ? t.npos : t.find("-----", e + 9);
  if (f == t.npos || t.substr(0, f + 5).find('\n') != t.npos) return crlf_to_lf_with_final_lf(text);
  const std::string_view label = t.substr(b + 11, l - (b + 11));
  std::string body = remove_spaces(t.substr(l + 5, e - (l + 5)));
  if (body.empty()) return crlf_to_lf_with_final_lf(text);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < body.size(); i += kLineWidth) {
    out.append(body, i, kLineWidth);
    out += '\n';
  }
  OPENSSL_cleanse(body.data(), body.size());
  out += "-----END " + std::string(label) + "-----\n";
  return crlf_to_lf_with_final_lf(out);
}

}  // namespace zorvyn::ssh
