// JSON request bodies through the whole backend: table inserts and updates, every remote
// procedure, the server functions and the token refresh. The first byte picks the route, the
// rest is the body. A reply of 500 means an exception escaped a handler; a crash or sanitizer
// report is a finding too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/auth/auth.hpp"
#include "services/core/context.hpp"
#include "services/core/ids.hpp"
#include "services/modules.hpp"

namespace {

using namespace keldrin::services;

struct Harness {
  std::filesystem::path dir;
  std::unique_ptr<ServiceContext> context;
  std::string token;
  std::string moment;

  Harness() {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    dir = base / ("rest-body-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto db = Database::open((dir / "keldrin.db").string(), 2);
    if (!db) std::abort();
    Options options;
    options.data_dir = dir;
    Settings settings;
    settings.jwt_secret = "fuzzing-secret-of-at-least-thirty-two-bytes";
    context = std::make_unique<ServiceContext>(options, settings, std::move(db).value());
    for (auto module : all_modules()) {
      if (!module(*context)) std::abort();
    }
    auto conn = context->db->acquire();
    const auto user = create_account(*conn, "+15550001111");
    token = issue_session(*context, *conn, user)["access_token"];
    moment = new_uuid();
    conn->exec(
        "INSERT INTO moments(id, user_id, title, created_at, updated_at) VALUES(?, ?, 'M', "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        {moment, user});
  }
  ~Harness() {
    context.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& h = harness();
  const std::vector<std::pair<http::verb, std::string>> routes = {
      {http::verb::post, "/rest/v1/moments?select=*"},
      {http::verb::patch, "/rest/v1/moments?select=*&id=eq." + h.moment},
      {http::verb::post, "/rest/v1/moment_collaborators"},
      {http::verb::post, "/rest/v1/rpc/update_moment_document"},
      {http::verb::post, "/rest/v1/rpc/invite_collaborator"},
      {http::verb::post, "/rest/v1/rpc/get_my_invite_previews"},
      {http::verb::post, "/rest/v1/rpc/append_moment_media_item"},
      {http::verb::post, "/rest/v1/rpc/get_moment_upload_budget"},
      {http::verb::post, "/rest/v1/rpc/adjust_moment_size"},
      {http::verb::post, "/rest/v1/rpc/block_user"},
      {http::verb::post, "/functions/v1/duplicate-moment"},
      {http::verb::post, "/functions/v1/stream-sign"},
      {http::verb::post, "/functions/v1/cf-stream-status"},
      {http::verb::post, "/auth/v1/token?grant_type=refresh_token"},
  };
  const auto& [method, target] = routes[data[0] % routes.size()];
  // The moment's id stands for "@" so that inputs can name it.
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  for (auto at = body.find('@'); at != std::string::npos; at = body.find('@', at + 1)) {
    body.replace(at, 1, h.moment);
  }
  HttpRequest request{method, target, 11};
  request.set(http::field::authorization, "Bearer " + h.token);
  request.set(http::field::content_type, "application/json");
  request.set("prefer", "return=representation");
  request.body() = std::move(body);
  request.prepare_payload();
  const auto response = h.context->backend.handle(request);
  if (response.result() == http::status::internal_server_error) __builtin_trap();
  // Keep the database small: only the seeded moment stays.
  h.context->db->acquire()->exec("DELETE FROM moments WHERE id <> ?", {h.moment});
  return 0;
}
