// Encoding conversion checked against node's TextDecoder (full ICU), the reference for what
// browsers do with the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/encoding.h"

namespace zorvyn::util {
namespace {
namespace fs = std::filesystem;

// One scratch folder per run, removed when the test program ends.
struct ScratchDir {
  // The process id in the name keeps two test programs that run at the same time out of each
  // other's files.
  fs::path path = fs::path(testing::TempDir()) / ("encoding_test_" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  // The error_code overload reports a failed removal instead of throwing. An exception leaving a
  // destructor, here during the teardown of statics, would terminate the program.
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The function-local static creates the folder on the first call and removes it when statics are
// destroyed. All tests here share the one folder, so each uses file names of its own, such as
// corpus.bin, labels.json, table.bin and mb.bin.
const fs::path& scratch_dir() {
  static ScratchDir dir;
  return dir.path;
}

// ASSERT_TRUE returns from the function it stands in, which is why this helper is void; a failure
// ends the helper and marks the test as failed.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

// A file that cannot be opened reads as an empty string. The callers notice it later, when the
// number of records or the round-tripped text does not match.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a node script with arguments; the test fails loudly when node is missing or the script fails.
void run_node(const fs::path& script, const std::string& args) {
  // The shell splits this line at blanks, so each path and encoding name has to be a single word.
  // Joining stderr to stdout puts node's own error text into the output that is shown on failure.
  const std::string cmd = "node " + script.string() + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr) << "cannot start node";
  std::string output;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  // The pipe is read to its end first, so node cannot block on a full pipe while we wait for it.
  // Any non-zero exit fails the test, which is how a script reports its own findings through
  // process.exit(1).
  const int status = ::pclose(p);
  ASSERT_EQ(status, 0) << "node failed (is node installed?): " << output;
}

std::string hex(const std::string& bytes) {
  std::string out;
  // Two digits, a blank and the terminating NUL fill the four bytes exactly. The loop takes
  // unsigned char because a negative char would widen to an int and print as ffffff80 instead of
  // 80.
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

// Records are a 4-byte little-endian length and the bytes.
void put_record(std::string& out, const std::string& bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  // The low byte goes first whatever the host's byte order: a length of 300 (0x12C) is written as
  // 2C 01 00 00, which readUInt32LE on the node side reads back as 300.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += bytes;
}

// Reverses put_record. Reading stops when fewer than four bytes are left, and substr shortens a
// last record whose length runs past the end, so a damaged file gives wrong records but no read
// outside the string.
std::vector<std::string> get_records(const std::string& in) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i + 4 <= in.size()) {
    uint32_t n = 0;
    // The inner cast to unsigned char prevents sign extension, which would set all the higher bits
    // of n for a byte of 0x80 or more.
    for (int k = 0; k < 4; ++k) n |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + k])) << (8 * k);
    i += 4;
    out.push_back(in.substr(i, n));
    i += n;
  }
  return out;
}

// Put in front of a script that exchanges records, so that its helpers exist when the script body
// runs. In decodeAll the closing decode() call without stream flushes a sequence cut off at the
// end of the input and resets the decoder, which lets one decoder serve many samples.
constexpr const char* kRecordLib = R"JS(
const fs = require('fs');
function readRecords(path) {
  const buf = fs.readFileSync(path); const out = [];
  for (let i = 0; i + 4 <= buf.length;) { const n = buf.readUInt32LE(i); i += 4; out.push(buf.subarray(i, i + n)); i += n; }
  return out;
}
// node 20's one-shot decode of windows-1252 takes a fast path that decodes ISO-8859-1 instead
// (0x80 becomes U+0080, not U+20AC); the streaming path goes through ICU and follows the standard.
function decodeAll(dec, bytes) { return dec.decode(bytes, { stream: true }) + dec.decode(); }
function writeRecords(path, items) {
  const parts = [];
  for (const b of items) { const h = Buffer.alloc(4); h.writeUInt32LE(b.length); parts.push(h, b); }
  fs.writeFileSync(path, Buffer.concat(parts));
}
)JS";

// Bytes biased towards the sequences decoders get wrong: continuation bytes, lead bytes,
// surrogate halves (as UTF-16 high bytes), the edges of the UTF-8 ranges.
std::string random_sample(std::mt19937& rng) {
  static constexpr unsigned char kTricky[] = {0xD8, 0xDB, 0xDC, 0xDF, 0xED, 0xF4, 0x90, 0xA0,
                                              0x9F, 0xE0, 0xF0, 0xC2, 0xC0, 0xFF, 0xFE, 0xEF};
  // A length of 0 is possible, so empty input is part of the corpus. The pick value acts as a
  // percentage for the choice of byte class.
  std::uniform_int_distribution<int> len(0, 40), pick(0, 99), any(0, 255);
  std::string s(static_cast<size_t>(len(rng)), '\0');
  for (char& c : s) {
    // The limits give 40% any byte, 20% continuation bytes 0x80 to 0xBF, 15% bytes 0xC0 to 0xF7,
    // 15% printable ASCII 0x20 to 0x7E and 10% from kTricky. For example, a pick of 65 falls under
    // 75 and yields 0xC0 plus 0 to 55.
    const int p = pick(rng);
    int b;
    if (p < 40)
      b = any(rng);
    else if (p < 60)
      b = 0x80 + any(rng) % 0x40;
    else if (p < 75)
      b = 0xC0 + any(rng) % 0x38;
    else if (p < 90)
      b = 0x20 + any(rng) % 0x5F;
    else
      b = kTricky[any(rng) % std::size(kTricky)];
    c = static_cast<char>(b);
  }
  return s;
}

// Node decodes the whole corpus once per encoding and writes one result file for each; decode_text
// then has to give the same UTF-8 for each sample. One node process for all samples keeps the test
// quick.
TEST(EncodingDecoders, RandomCorpusDecodesAsNodeTextDecoderDoes) {
  constexpr int kSamples = 10000;
  const char* encodings[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "windows-1252"};
  // A fixed seed repeats the same samples on each run with the same standard library, so a sample
  // number from a failure message can be looked up again.
  std::mt19937 rng(20261215);
  std::vector<std::string> samples;
  std::string corpus;
  for (int i = 0; i < kSamples; ++i) {
    samples.push_back(random_sample(rng));
    put_record(corpus, samples.back());
  }
  const fs::path dir = scratch_dir();
  write_file(dir / "corpus.bin", corpus);
  // With ignoreBOM set, TextDecoder leaves a leading byte order mark in its output as U+FEFF.
  // decode_text is therefore expected to keep the mark too, not to strip it.
  write_file(dir / "decode.js", std::string(kRecordLib) + R"JS(
const [corpus, outPrefix, ...encodings] = process.argv.slice(2);
const samples = readRecords(corpus);
for (const enc of encodings) {
  const dec = new TextDecoder(enc, { ignoreBOM: true });
  writeRecords(outPrefix + enc, samples.map(s => Buffer.from(decodeAll(dec, s), 'utf8')));
}
)JS");
  // The order must match the destructuring at the top of the script: corpus, output prefix, then
  // the encodings. The script appends the encoding's name to the prefix, giving files such as
  // out-UTF-8.
  std::string args = (dir / "corpus.bin").string() + " " + (dir / "out-").string();
  for (const char* e : encodings) args += std::string(" ") + e;
  run_node(dir / "decode.js", args);

  for (const char* enc : encodings) {
    const auto expected = get_records(read_file(dir / (std::string("out-") + enc)));
    ASSERT_EQ(expected.size(), samples.size()) << enc;
    // Counted per encoding: after five mismatches the loop moves on to the next encoding, so that
    // one broken decoder does not bury the results of the others.
    int mismatches = 0;
    for (size_t i = 0; i < samples.size() && mismatches < 5; ++i) {
      const auto got = decode_text(enc, samples[i]);
      // Malformed input must still decode, because a TextDecoder that is not fatal puts U+FFFD in
      // place of bad sequences and never refuses them.
      ASSERT_TRUE(got.has_value()) << enc;
      if (*got != expected[i]) {
        ++mismatches;
        ADD_FAILURE() << enc << " sample " << i << " [" << hex(samples[i]) << "]: ours [" << hex(*got)
                      << "], node [" << hex(expected[i]) << "]";
      }
    }
  }
}

TEST(EncodingLabels, EveryLabelNamesWhatNodeNames) {
  nlohmann::json labels = nlohmann::json::object();
  // Labels become the keys of a JSON object, so a repeated label would collapse into one; the
  // minimum checked below counts distinct labels.
  for (const auto& l : encoding_labels()) labels[std::string(l.label)] = std::string(l.encoding);
  ASSERT_GE(labels.size(), 219u);
  const fs::path dir = scratch_dir();
  write_file(dir / "labels.json", labels.dump());
  // TextDecoder reports its encoding in lower case, hence the toLowerCase on our name. A label
  // node does not know becomes 'error' and is listed as a difference, and the list reaches the
  // failure message through run_node.
  write_file(dir / "labels.js", R"JS(
const fs = require('fs');
const labels = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const bad = [];
for (const [label, enc] of Object.entries(labels)) {
  // node refuses the replacement encoding and has no x-user-defined or ISO-8859-16 decoder.
  if (enc === 'replacement' || enc === 'x-user-defined' || enc === 'ISO-8859-16') continue;
  let got; try { got = new TextDecoder(label).encoding; } catch (e) { got = 'error'; }
  if (got !== enc.toLowerCase()) bad.push(`${label}: ours ${enc}, node ${got}`);
}
if (bad.length) { console.log(bad.join('\n')); process.exit(1); }
)JS");
  run_node(dir / "labels.js", (dir / "labels.json").string());
}

TEST(EncodingLabels, MatchTrimmedAndCaseInsensitive) {
  struct Case {
    const char* label;
    const char* encoding;  // nullptr: no encoding
  } cases[] = {
      {" \tUTF-8\n", "UTF-8"},     {"Latin1", "windows-1252"},
      {"SJIS", "Shift_JIS"},       {"utf-16", "UTF-16LE"},
      {"unicodeFFFE", "UTF-16BE"}, {"iso-2022-kr", "replacement"},
      {"utf-8x", nullptr},         {"", nullptr},
      {"\xC2\xA0utf-8", nullptr},  // only ASCII white space is trimmed
  };
  for (const auto& c : cases) {
    const auto got = encoding_for_label(c.label);
    // value_or turns a missing result into readable text for the failure message; calling value()
    // there would throw and lose the label.
    if (c.encoding)
      EXPECT_EQ(got.value_or("<none>"), c.encoding) << c.label;
    else
      EXPECT_FALSE(got.has_value()) << c.label;
  }
}

// Each single-byte encoding: every byte node decodes to a character must come back as that byte.
// (node has no ISO-8859-16 decoder; that table is checked against glibc's iconv.)
TEST(EncodingEncoders, SingleByteEncodersInvertNodeDecoders) {
  // Node writes its table in the order of this list, and the check below walks the same list
  // again, so the records need no names.
  const char* encodings[] = {"IBM866",       "ISO-8859-2",    "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
                             "ISO-8859-6",   "ISO-8859-7",    "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",
                             "ISO-8859-13",  "ISO-8859-14",   "ISO-8859-15",  "KOI8-R",       "KOI8-U",
                             "macintosh",    "windows-874",   "windows-1250", "windows-1251", "windows-1252",
                             "windows-1253", "windows-1254",  "windows-1255", "windows-1256", "windows-1257",
                             "windows-1258", "x-mac-cyrillic"};
  const fs::path dir = scratch_dir();
  // Each byte from 0x80 to 0xFF is decoded alone and gives one record, 128 per encoding. A byte
  // without a character comes back as U+FFFD, since the decoder is not fatal.
  write_file(dir / "table.js", std::string(kRecordLib) + R"JS(
const [out, ...encodings] = process.argv.slice(2);
const items = [];
for (const enc of encodings) {
  const dec = new TextDecoder(enc);
  for (let b = 0x80; b < 0x100; ++b) items.push(Buffer.from(decodeAll(dec, Uint8Array.of(b)), 'utf8'));
}
writeRecords(out, items);
)JS");
  std::string args = (dir / "table.bin").string();
  for (const char* e : encodings) args += std::string(" ") + e;
  run_node(dir / "table.js", args);
  const auto chars = get_records(read_file(dir / "table.bin"));
  ASSERT_EQ(chars.size(), std::size(encodings) * 128);
  size_t k = 0;
  for (const char* enc : encodings) {
    int wrong = 0;
    // k moves in the loop header so that the continue for a hole still steps to the next record.
    // Record k belongs to byte 0x80 + k % 128: k = 130 is byte 0x82 of the second encoding.
    for (int b = 0x80; b < 0x100; ++b, ++k) {
      if (chars[k] == "\xEF\xBF\xBD") continue;  // a hole in the encoding's table
      const auto got = encode_text(enc, chars[k]);
      if (!got || *got != std::string(1, static_cast<char>(b))) {
        // At most three failures are printed per encoding, though the count goes on.
        if (++wrong <= 3)
          ADD_FAILURE() << enc << " byte " << std::hex << b << ": "
                        << (got ? "encoded to other bytes" : got.error().message);
      }
    }
  }
}

TEST(EncodingEncoders, Iso8859_16MatchesIconv) {
  const fs::path dir = scratch_dir();
  std::string all;
  // The 96 bytes from 0xA0 to 0xFF go through iconv as one text, so a single comparison at the end
  // covers the whole upper part of the table.
  for (int b = 0xA0; b < 0x100; ++b) all += static_cast<char>(b);
  write_file(dir / "8859-16.bin", all);
  const std::string cmd = "iconv -f ISO-8859-16 -t UTF-8 " + (dir / "8859-16.bin").string() + " > " +
                          (dir / "8859-16.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "iconv failed";
  const auto utf8 = read_file(dir / "8859-16.txt");
  const auto back = encode_text("ISO-8859-16", utf8);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, all);
}

// Our encoder writes the bytes, node decodes them, and the text must come back unchanged. That
// proves the bytes mean the right characters without fixing which of several valid byte forms was
// chosen.
TEST(EncodingEncoders, MultiByteEncodersRoundTripThroughNode) {
  struct Case {
    const char* encoding;
    std::string text;
  } cases[] = {
      {"Shift_JIS", "abc \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB1"},  // 日本語 and a half-width kana
      {"EUC-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\x8B\xE3\x81\xAA"},
      {"ISO-2022-JP", "x\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9Ey"},
      {"GBK", "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC"},          // 中文 €
      {"gb18030", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},  // gb18030 holds every code point
      {"Big5", "\xE4\xB8\xAD\xE6\x96\x87\xE7\xB9\x81\xE9\xAB\x94"},
      {"EUC-KR", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
      {"UTF-16LE", "a\xF0\x9F\x98\x80"},
      {"UTF-16BE", "a\xF0\x9F\x98\x80"},
  };
  const fs::path dir = scratch_dir();
  std::string in;
  std::string encs;
  for (const auto& c : cases) {
    const auto bytes = encode_text(c.encoding, c.text);
    ASSERT_TRUE(bytes) << c.encoding << ": " << bytes.error().message;
    put_record(in, *bytes);
    // Names are gathered in the same order as the records, because the script picks the decoder
    // for record i from encodings[i].
    encs += std::string(" ") + c.encoding;
  }
  write_file(dir / "mb.bin", in);
  write_file(dir / "mb.js", std::string(kRecordLib) + R"JS(
const [input, out, ...encodings] = process.argv.slice(2);
const items = readRecords(input).map((b, i) => Buffer.from(decodeAll(new TextDecoder(encodings[i]), b), 'utf8'));
writeRecords(out, items);
)JS");
  run_node(dir / "mb.js", (dir / "mb.bin").string() + " " + (dir / "mb.out").string() + encs);
  const auto back = get_records(read_file(dir / "mb.out"));
  ASSERT_EQ(back.size(), std::size(cases));
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], cases[i].text) << cases[i].encoding;
}

// The message names the first character that has no place in the target: in the ISO-8859-2 case é
// encodes, so the euro sign after it is the one reported. The UTF-16LE case can only fail on its
// input, because that encoding holds every code point.
TEST(EncodingEncoders, UnencodableCharacterIsAnErrorNamingIt) {
  struct Case {
    const char* encoding;
    std::string text;
    const char* error;
  } cases[] = {
      {"Shift_JIS", "ok \xF0\x9F\x98\x80", "character U+1F600 cannot be encoded in Shift_JIS"},
      {"windows-1252", "\xE4\xB8\xAD", "character U+4E2D cannot be encoded in windows-1252"},
      {"ISO-8859-2", "\xC3\xA9\xE2\x82\xAC", "character U+20AC cannot be encoded in ISO-8859-2"},
      {"x-user-defined", "a\xC3\xA9", "character U+00E9 cannot be encoded in x-user-defined"},
      {"UTF-16LE", "\xFF", "text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto got = encode_text(c.encoding, c.text);
    ASSERT_FALSE(got) << c.encoding;
    EXPECT_EQ(got.error().message, c.error);
  }
  EXPECT_EQ(encode_text("windows-1252", "\xE2\x82\xAC").value(), "\x80");
  // The replacement encoding has no encoder of its own here: the UTF-8 text comes back byte for
  // byte.
  EXPECT_EQ(encode_text("replacement", "\xE2\x82\xAC").value(), "\xE2\x82\xAC");
  // The bytes EF 9E 80 are U+F780. x-user-defined maps U+F780 to U+F7FF onto 0x80 to 0xFF, so this
  // is the lowest such character.
  EXPECT_EQ(encode_text("x-user-defined", "a\xEF\x9E\x80").value(), "a\x80");
  EXPECT_EQ(encode_text("ISO-8859-16", "\xC8\x98").value(), "\xAA");  // U+0218, node has no decoder for it
}

}  // namespace
}  // namespace zorvyn::util
