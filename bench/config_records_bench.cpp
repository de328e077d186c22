// Reading and writing a large configuration (1,000 saved connections plus groups, hosts, tunnels and
// database connections): the loader reads the file this way at start-up and on every vault lookup.
#include <benchmark/benchmark.h>

#include <string>

#include "config/records.h"

namespace {

using namespace zorvyn::config;

// Builds one synthetic configuration in memory and times four conversions of it: YAML text to
// record by two routes, record to YAML, and record to JSON text and back. Both reading benchmarks
// share the text cached by `config_text()`, so their figures compare the same bytes. The writing
// and JSON ones build their own record before the timed loop. Content depends only on the loop
// indexes, so runs can be compared.
ZorvynConfig make_config(int connections) {
  ZorvynConfig c;
  // Every fifth group is a root and the rest hang under group-0: of 50 groups, 10 have no parent
  // and 40 have one.
  for (int g = 0; g < 50; ++g)
    c.groups.push_back(ConfigGroup{"group-" + std::to_string(g), "Group " + std::to_string(g),
                                   g % 5 ? std::optional<std::string>("group-0") : std::nullopt});
  for (int i = 0; i < connections; ++i) {
    ConfigConnection k;
    // The added base keeps the last part at twelve digits for every index, so all ids have the
    // same length.
    k.id = "3f2b8c1e-5d4a-4e7b-9c0d-" + std::to_string(100000000000 + i);
    k.name = "web-" + std::to_string(i) + ".prod";
    // Splitting the index over two octets keeps hosts distinct and in range: connection 999 gets
    // 10.0.3.231.
    k.host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    k.port = 22;
    k.user = "deploy";
    k.securityType = i % 2 ? "key" : "password";
    k.groupId = "group-" + std::to_string(i % 50);
    k.vaultId = "vault-" + std::to_string(i);
    k.keepAliveIntervalMs = 5000;
    k.maxKeepAliveCount = 10;
    k.readyTimeoutMs = 20000;
    k.detectedOsCode = "UBT";
    // One in ten becomes an S3 entry, 100 of 1,000, so the optional fields appear in some records
    // and are absent in others.
    if (i % 10 == 0) {
      k.connectionType = "s3";
      k.s3Region = "eu-central-1";
      k.s3Bucket = "bucket-" + std::to_string(i);
    }
    k.allowMcpHeadless = i % 3 == 0;
    c.connections.push_back(k);
    // A quarter of the connections, 250 of 1,000, also get a known-host entry for their own
    // address.
    if (i % 4 == 0)
      c.knownHosts.push_back(KnownHost{k.host, 22, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="});
  }
  // A second loop with a fixed count: these lists stay at 50 entries whatever `connections` is.
  for (int i = 0; i < 50; ++i) {
    c.snippets.push_back(Snippet{
        "s" + std::to_string(i), "Snippet", "does things", {"ops", "disk"}, "df -h\ndu -sh /var/log/*\n"});
    c.portForwards.push_back(PortForwardConfig{"t" + std::to_string(i), "Tunnel", std::nullopt, "c1",
                                               TunnelKind::local, "127.0.0.1", 15000 + i, "db.internal", 5432,
                                               true});
    c.dbConnections.push_back(ConfigDbConnection{"d" + std::to_string(i), "DB", "postgres", "db.internal",
                                                 5432, "app", "app", "require", "v", std::nullopt});
  }
  // The long last string stands for bulk data in one scalar, which costs a parser differently from
  // many short fields.
  c.vault = VaultBlob{std::string(44, 'A'), std::string(16, 'B'), std::string(4000, 'C')};
  c.terminalSettings.fontSize = 14;
  c.generalSettings = GeneralSettings{};
  return c;
}

// Serialised on the first call and then reused. Callers fetch it before their loop, which keeps
// the writing cost out of the reading figures.
const std::string& config_text() {
  static const std::string text = *ZorvynConfig::serialize_yaml(make_config(1000));
  return text;
}

void BM_LoadTreeForm(benchmark::State& state) {  // what the loader does: tree, version check, record
  const std::string& text = config_text();
  for (auto _ : state) {
    auto c = read_config_text(text, ConfigTextCheck::load);
    if (!c) state.SkipWithError(c.error().message.c_str());
    benchmark::DoNotOptimize(c);
  }
  // Total bytes over all iterations, from which the library derives a throughput beside the time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadTreeForm)->Unit(benchmark::kMillisecond);

// Same text as above, but handed straight to the record's own YAML reader, so the gap between the
// two is the cost of the loader's route.
void BM_ReadTextForm(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto c = ZorvynConfig::deserialize_yaml(text);
    if (!c) state.SkipWithError(c.error().message.c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTextForm)->Unit(benchmark::kMillisecond);

// The record is built once outside the loop; only serialising is timed.
void BM_WriteYaml(benchmark::State& state) {
  const ZorvynConfig c = make_config(1000);
  for (auto _ : state) benchmark::DoNotOptimize(ZorvynConfig::serialize_yaml(c));
}
BENCHMARK(BM_WriteYaml)->Unit(benchmark::kMillisecond);

// Goes through real text with `dump` and `parse`, so the figure covers JSON formatting and parsing
// as well as the mapping to and from the record.
void BM_JsonRoundTrip(benchmark::State& state) {  // config_load + config_save as the page drives them
  const ZorvynConfig c = make_config(1000);
  for (auto _ : state) {
    const std::string out = ZorvynConfig::serialize_json(c).dump();
    auto back = ZorvynConfig::deserialize_json(nlohmann::json::parse(out));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_JsonRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
