// The native share of a secure-storage call: dispatch_command answering secure_get and
// secure_set, without the web view, over the in-memory store and over the Secret Service
// of the session. Run under scripts/with-test-env.sh; figures are reported, not asserted.
#include <benchmark/benchmark.h>
#include <glib.h>

#include "dispatch_command.hpp"
#include "keldrin/credentials/libsecret_store.hpp"
#include "keldrin/credentials/memory_store.hpp"

namespace {

using keldrin::credentials::CredentialStore;
using keldrin::shell::Answer;
using keldrin::shell::Json;
using keldrin::shell::PageCall;
using keldrin::shell::Responder;

const std::string kValue(1000, 't');  // about the size of a stored session

void run_command(benchmark::State& state, CredentialStore& store, const char* command,
                 const Json& args) {
  int failures = 0;
  for (auto _ : state) {
    bool answered = false;
    PageCall call{"main", "keldrin://localhost/", command, args,
                  Responder([&failures, &answered](Answer a) {
                    failures += a.ok ? 0 : 1;
                    answered = true;
                  })};
    benchmark::DoNotOptimize(keldrin::dispatch_command(call, store));
    // The Secret Service answers from the main loop, as it does in the program.
    while (!answered) g_main_context_iteration(nullptr, TRUE);
  }
  if (failures > 0) state.SkipWithError("a call was refused");
}

template <class Store>
void BM_SecureGet(benchmark::State& state) {
  Store store;
  PageCall set{"main", "keldrin://localhost/", "secure_set",
               Json{{"key", "bench-get"}, {"value", kValue}}, Responder([](Answer) {})};
  keldrin::dispatch_command(set, store);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  run_command(state, store, "secure_get", Json{{"key", "bench-get"}});
  PageCall del{"main", "keldrin://localhost/", "secure_delete", Json{{"key", "bench-get"}},
               Responder([](Answer) {})};
  keldrin::dispatch_command(del, store);
}

template <class Store>
void BM_SecureSet(benchmark::State& state) {
  Store store;
  run_command(state, store, "secure_set", Json{{"key", "bench-set"}, {"value", kValue}});
  PageCall del{"main", "keldrin://localhost/", "secure_delete", Json{{"key", "bench-set"}},
               Responder([](Answer) {})};
  keldrin::dispatch_command(del, store);
}

BENCHMARK(BM_SecureGet<keldrin::credentials::MemoryStore>)->Name("secure_get/in-memory");
BENCHMARK(BM_SecureGet<keldrin::credentials::LibsecretStore>)->Name("secure_get/gnome-keyring");
BENCHMARK(BM_SecureSet<keldrin::credentials::MemoryStore>)->Name("secure_set/in-memory");
BENCHMARK(BM_SecureSet<keldrin::credentials::LibsecretStore>)->Name("secure_set/gnome-keyring");

}  // namespace

BENCHMARK_MAIN();
