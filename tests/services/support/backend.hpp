/*
 * Opens a database in a uniquely named temporary folder, builds one service context over it and
 * lets modules add themselves to that context, so requests can be answered in process. A test
 * usually takes a User from sign_up and gives its access token to call, which adds the anonymous
 * key and passes the request to the router. The context, and with it the database, lasts as long
 * as the Backend.
 */
#pragma once

// keldrin-services whole, without sockets: every module registered on a fresh data folder,
// requests handed to the backend router as they would arrive from the network, and users
// signed in through the same session code the sign-in function runs.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "services/auth/auth.hpp"
#include "services/core/context.hpp"
#include "services/core/ids.hpp"
#include "services/modules.hpp"

namespace keldrin::services::testing {

inline constexpr const char* kTestSecret = "backend-test-secret-of-at-least-32-bytes";

class Backend {
 public:
  Backend() : dir_(std::filesystem::temp_directory_path() / ("services-backend-" + random_hex(8))) {
    std::filesystem::create_directories(dir_);
    auto db = Database::open((dir_ / "keldrin.db").string());
    if (!db) throw std::runtime_error(db.error());
    Options options;
    options.data_dir = dir_;
    Settings settings;
    settings.jwt_secret = kTestSecret;
    // 1 << 20 is 1,048,576 bytes, so a test can go past the upload cap with a body of little more
    // than 1 MiB.
    settings.upload_cap_bytes = 1 << 20;
    context_ = std::make_unique<ServiceContext>(std::move(options), std::move(settings),
                                                std::move(db).value());
    for (auto module : all_modules()) {
      if (auto registered = module(*context_); !registered) {
        throw std::runtime_error(registered.error());
      }
    }
    // Signed with the context's own jwt, so key and services share one secret and issuer. The
    // expiry, in seconds since 1970, falls in 2096.
    anon_key_ = context_->jwt.sign(
        {{"iss", context_->settings.jwt_issuer}, {"role", "anon"}, {"exp", 4'000'000'000}});
  }
  ~Backend() {
    // Members are destroyed only after this body, so the context is reset by hand to let go of the
    // database before its folder is removed.
    context_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  struct User {
    std::string id;
    std::string access_token;
    std::string refresh_token;
  };

  // A new account with one session.
  User sign_up(const std::string& phone) {
    auto conn = context_->db->acquire();
    // Account and session are written on one connection and committed together.
    Transaction tx(*conn);
    const auto id = create_account(*conn, phone);
    const auto session = issue_session(*context_, *conn, id);
    tx.commit();
    return {id, session["access_token"], session["refresh_token"]};
  }

  Response call(http::verb method, const std::string& target, const std::string& token,
                std::string body = {}, const std::string& content_type = "application/json",
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    HttpRequest request{method, target, 11};
    request.set("apikey", anon_key_);
    // set replaces a field of the same name, so a header given here overrides the anonymous key,
    // while a non-empty token later overrides an Authorization header.
    for (const auto& [name, value] : headers) request.set(name, value);
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    if (!body.empty()) request.set(http::field::content_type, content_type);
    request.body() = std::move(body);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    request.prepare_payload();
    return context_->backend.handle(request);
  }

  ServiceContext& context() { return *context_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& anon_key() const { return anon_key_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ServiceContext> context_;
  std::string anon_key_;
};

}  // namespace keldrin::services::testing
