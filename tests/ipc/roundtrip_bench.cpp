// Round trip of invoke("secure_get", ...) from a real page and back: median and 99th
// percentile over 1,000 calls, against the Secret Service of the session and against the
// in-memory store. The page awaits each call before making the next, so the time between
// two calls arriving at the shell is one full round trip (page -> shell -> store -> page
// -> next call); it is taken with the native steady clock because the page's clock is
// coarsened to whole milliseconds. Run it under scripts/with-test-env.sh; it prints its
// figures and asserts nothing about them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "dispatch_command.hpp"
#include "keldrin/credentials/libsecret_store.hpp"
#include "keldrin/credentials/memory_store.hpp"
#include "webview_harness.hpp"

namespace {

using keldrin::credentials::CredentialStore;

constexpr const char* kMeasure = R"JS(
  const invoke = window.__KELDRIN__.invoke;
  await invoke('secure_set', { key, value: 'a-session-token-of-typical-length-'.repeat(30) });
  for (let i = 0; i < 20; i++) await invoke('secure_get', { key });  // warm-up
  await invoke('bench_start', {});
  for (let i = 0; i <= calls; i++) await invoke('secure_get', { key });
  await invoke('secure_delete', { key });
  return 'done';)JS";

double at(const std::vector<double>& sorted, double q) {
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

bool measure(const char* label, CredentialStore& store, int calls) {
  keldrin::test_support::WebViewHarness h;
  bool timing = false;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  h.router().set_command_handler([&](keldrin::shell::PageCall& call) {
    if (call.command == "bench_start") {
      timing = true;
      call.responder.resolve(nullptr);
      return true;
    }
    if (timing && call.command == "secure_get")
      arrivals.push_back(std::chrono::steady_clock::now());
    return keldrin::dispatch_command(call, store);
  });
  h.load_app_page();
  const auto text =
      h.run(kMeasure, g_variant_new_parsed("{'key': <'bench-roundtrip'>, 'calls': <%i>}", calls));
  if (text != "done" || arrivals.size() != static_cast<std::size_t>(calls) + 1) {
    std::fprintf(stderr, "%s: %s\n", label, text.c_str());
    return false;
  }
  std::vector<double> ms;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-14s calls=%zu median=%.3f ms p99=%.3f ms min=%.3f ms max=%.3f ms\n", label,
              ms.size(), at(ms, 0.5), at(ms, 0.99), ms.front(), ms.back());
  return true;
}

}  // namespace

int main() {
  keldrin::test_support::init_webkit();
  keldrin::credentials::MemoryStore memory;
  keldrin::credentials::LibsecretStore keyring;
  const bool ok = measure("in-memory", memory, 1000) && measure("gnome-keyring", keyring, 1000);
  return ok ? 0 : 1;
}
