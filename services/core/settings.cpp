#include "services/core/settings.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "services/core/json_text.hpp"

namespace keldrin::services {

Result<Settings> load_settings(const std::string& path) {
  std::ifstream in(path);
  if (!in) return make_error("cannot read settings file " + path);
  std::stringstream text;
  text << in.rdbuf();
  const auto parsed = parse_json(text.str());
  if (!parsed || !parsed.value().is_object()) {
    return make_error("settings file " + path + " is not a JSON object");
  }
  const auto& json = parsed.value();
  try {
    const auto& services = json.at("services");
    Settings s;
    s.jwt_secret = services.at("jwtSecret").get<std::string>();
    s.jwt_issuer = services.value("jwtIssuer", s.jwt_issuer);
    s.jwt_audience = services.value("jwtAudience", s.jwt_audience);
    s.backend_port = services.at("backendPort").get<unsigned short>();
    s.video_port = services.at("videoPort").get<unsigned short>();
    s.analytics_port = services.at("analyticsPort").get<unsigned short>();
    s.upload_cap_bytes = services.value("uploadCapBytes", std::int64_t{4} * 1024 * 1024 * 1024);
    s.page_origin = services.value("pageOrigin", s.page_origin);
    s.backend_url = json.at("backend").at("url").get<std::string>();
    s.anon_key = json.at("backend").at("anonKey").get<std::string>();
    s.video_domain = json.at("video").at("domainSource").get<std::string>();
    s.video_delivery_domain = json.at("video").at("deliveryDomainSource").get<std::string>();
    s.analytics_key = json.at("analytics").at("key").get<std::string>();
    if (s.jwt_secret.size() < 32) {
      return make_error("settings: services.jwtSecret must hold at least 32 characters");
    }
    return s;
  } catch (const nlohmann::json::exception& e) {
    return make_error("settings file " + path + ": " + e.what());
  }
}

}  // namespace keldrin::services
