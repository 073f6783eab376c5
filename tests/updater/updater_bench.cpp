// Download, verification and unpacking of a large release over loopback HTTPS, and checks
// against a hostile server (a 100 MB manifest, a server dripping two bytes a second), with
// the process's peak resident memory. Run one case per process so the peaks stay apart:
//   updater_bench --benchmark_filter='MiB:100/legacy:0'
//   updater_bench --benchmark_filter='HugeManifest'
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <fstream>
#include <vector>

#include "fixtures.hpp"
#include "https_server.hpp"
#include "keldrin/updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace keldrin;

void write_random_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    randombytes_buf(block.data(), block.size());
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
}

void BM_DownloadVerifyInstall(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  const bool legacy = state.range(1) != 0;
  test::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  auto cert = test::make_certificate(dir.path());
  test::HttpsServer server(cert, dir.path() / "key.pem");
  auto key = test::make_minisign_key(dir.path(), "bench");

  // Random content does not compress, so the archive is as large as the release.
  fs::path tree = dir.path() / "release" / "keldrin";
  fs::create_directories(tree / "bin");
  test::write_file(tree / "bin/keldrin", "#!/bin/sh\n");
  write_random_file(tree / "payload.bin", megabytes << 20);
  fs::path archive = dir.path() / "release.tar.gz";
  std::string tar =
      "tar -czf '" + archive.string() + "' -C '" + (dir.path() / "release").string() + "' keldrin";
  if (std::system(tar.c_str()) != 0) state.SkipWithError("tar");
  fs::remove_all(dir.path() / "release");
  std::string signature = test::sign(key, archive, {legacy, "version:0.2.0"});
  server.set("/archive.tar.gz", test::Answer::archive(archive));
  nlohmann::json manifest = {
      {"version", "0.2.0"}, {"url", server.url("/archive.tar.gz")}, {"signature", signature}};
  server.set("/latest.json", test::Answer::text(200, manifest.dump()));

  fs::path installed = dir.path() / "prefix" / "keldrin";
  fs::create_directories(installed / "bin");
  test::write_file(installed / "bin/keldrin", "#!/bin/sh\n");

  auto environment = updater::current_environment("0.1.7");
  environment.executable = installed / "bin/keldrin";
  environment.ca_file = cert;
  environment.release_tools = updater::linked_release_tools_source();
  auto made =
      updater::Updater::create({{server.url("/latest.json")}, key.public_base64}, environment);
  if (!made.ok()) state.SkipWithError(made.error().c_str());
  auto& u = *made.value();

  for (auto _ : state) {
    auto update = u.check();
    if (!update.ok() || !update.value()) {
      state.SkipWithError("no update");
      break;
    }
    auto downloaded = u.download(*update.value(), {});
    if (!downloaded.ok()) {
      state.SkipWithError(downloaded.error().c_str());
      break;
    }
    auto status = u.install(*downloaded.value());
    if (!status.ok()) {
      state.SkipWithError(status.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(archive)));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  unsetenv("TMPDIR");
}

BENCHMARK(BM_DownloadVerifyInstall)
    ->ArgsProduct({{10, 100}, {0, 1}})
    ->ArgNames({"MiB", "legacy"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A check against a hostile manifest server, with the updater's own limits.
void BM_HostileCheck(benchmark::State& state, bool dripping) {
  test::TempDir dir;
  auto cert = test::make_certificate(dir.path());
  test::HttpsServer server(cert, dir.path() / "key.pem");
  const std::string start = R"({"version": "0.2.0", "notes": ")";
  if (dripping) {
    test::Answer answer = test::Answer::text(200, start + std::string(1000, 'x') + "\"}");
    answer.drip = std::chrono::milliseconds(1000);
    server.set("/latest.json", answer);
  } else {
    fs::path manifest = dir.path() / "latest.json";
    {
      std::ofstream out(manifest, std::ios::binary);
      out << start;
      std::string block(1 << 20, 'x');
      for (int i = 0; i < 100; ++i) out << block;
      out << "\", \"url\": \"https://example.invalid/a\", \"signature\": \"c2ln\"}";
    }
    test::Answer answer = test::Answer::archive(manifest);
    answer.content_type = "application/json";
    server.set("/latest.json", answer);
  }
  auto environment = updater::current_environment("0.1.7");
  environment.ca_file = cert;
  environment.release_tools = updater::linked_release_tools_source();
  auto key = test::make_minisign_key(dir.path(), "bench");
  auto made =
      updater::Updater::create({{server.url("/latest.json")}, key.public_base64}, environment);
  if (!made.ok()) state.SkipWithError(made.error().c_str());
  for (auto _ : state) {
    auto update = made.value()->check();
    if (update.ok()) state.SkipWithError("the check did not fail");
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK_CAPTURE(BM_HostileCheck, HugeManifest, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_HostileCheck, DrippingServer, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
