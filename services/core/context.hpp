// Everything a module of keldrin-services needs: settings, database, token signer, the
// routers of the three ports, the change bus and the program's sub-commands.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/core/changes.hpp"
#include "services/core/db.hpp"
#include "services/core/http.hpp"
#include "services/core/jwt.hpp"
#include "services/core/settings.hpp"

namespace keldrin::services {

struct Options {
  std::string settings_file;
  std::filesystem::path data_dir;
  std::optional<unsigned short> backend_port;
  std::optional<unsigned short> video_port;
  std::optional<unsigned short> analytics_port;
  std::optional<std::string> test_otp;  // fixes every texted code (tests only)
  // How long a realtime socket may stay silent, and hold no channel, before it is closed
  // (tests only: the defaults are what the client library needs).
  std::optional<std::chrono::milliseconds> realtime_silence;
  std::optional<std::chrono::milliseconds> realtime_unjoined;
};

struct ServiceContext;
using SignInStep =
    std::function<void(Connection&, const std::string& user_id, const std::string& phone)>;
// A sub-command gets the context (database migrated, nothing listening) and its arguments;
// it returns the process exit status.
using Command = std::function<int(ServiceContext&, const std::vector<std::string>&)>;

struct ServiceContext {
  Options options;
  Settings settings;
  boost::asio::io_context io;
  std::unique_ptr<Database> db;
  Jwt jwt;
  Router backend;    // /auth/v1, /rest/v1, /functions/v1, /storage/v1, /realtime/v1
  Router video;      // the video service's port
  Router analytics;  // the analytics port
  ChangeBus changes;
  std::map<std::string, Command> commands;
  // Run inside the sign-in transaction once a code checks out, for modules that keep something
  // addressed to a phone number (invitations). A database error in one does not stop the
  // sign-in; the reply names the first as its claimError.
  std::vector<SignInStep> sign_in_steps;
  // Filled in once the listeners are bound: the ports actually listened on.
  unsigned short backend_port = 0;
  unsigned short video_port = 0;
  unsigned short analytics_port = 0;

  ServiceContext(Options o, Settings s, std::unique_ptr<Database> d)
      : options(std::move(o)),
        settings(std::move(s)),
        db(std::move(d)),
        jwt(settings.jwt_secret),
        backend(settings.page_origin),
        video(settings.page_origin),
        analytics(settings.page_origin) {}
};

}  // namespace keldrin::services
