// Cost of answering one request of the page: lookup, brotli decoding and, for pages, the
// policy with its hashes and nonces.
#include <benchmark/benchmark.h>

#include "keldrin/config/app_context.hpp"
#include "keldrin/config/embedded_assets.hpp"
#include "keldrin/shell/serving.hpp"

namespace {

const keldrin::shell::AppContext& context() {
  static const auto ctx = keldrin::config::build_app_context(keldrin::config::embedded_assets());
  return ctx;
}

void serve(benchmark::State& state, const char* uri) {
  const auto& ctx = context();
  for (auto _ : state) {
    auto r = keldrin::shell::serve_asset(ctx.assets, ctx.config.app.security.csp, uri);
    benchmark::DoNotOptimize(r);
  }
}

// The largest script of the build, decoded on every request.
void serve_largest_script(benchmark::State& state) {
  const auto& ctx = context();
  std::string uri;
  std::size_t largest = 0;
  for (const auto& f : ctx.assets.files) {
    if (f.key.ends_with(".js") && f.decoded_size > largest) {
      largest = f.decoded_size;
      uri = "keldrin://localhost" + std::string(f.key);
    }
  }
  for (auto _ : state) {
    auto r = keldrin::shell::serve_asset(ctx.assets, ctx.config.app.security.csp, uri);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largest));
}

BENCHMARK_CAPTURE(serve, index_page, "keldrin://localhost/index.html");
BENCHMARK_CAPTURE(serve, root, "keldrin://localhost/");
BENCHMARK_CAPTURE(serve, not_found_page_with_nonce, "keldrin://localhost/404");
BENCHMARK_CAPTURE(serve, unknown_path_fallback, "keldrin://localhost/no/such/page");
BENCHMARK(serve_largest_script);

}  // namespace

BENCHMARK_MAIN();
