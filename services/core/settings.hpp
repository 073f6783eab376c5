// What keldrin-services reads from the settings file: its ports, the signing secret (never
// compiled in) and the public addresses the page is built with.
#pragma once

#include <cstdint>
#include <string>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

struct Settings {
  std::string jwt_secret;
  // Every token we accept names this issuer; a user's access token names this audience.
  std::string jwt_issuer = "keldrin-services";
  std::string jwt_audience = "authenticated";
  unsigned short backend_port = 0;
  unsigned short video_port = 0;
  unsigned short analytics_port = 0;
  std::int64_t upload_cap_bytes = 0;
  std::string backend_url;
  std::string anon_key;
  std::string video_domain;           // video.domainSource
  std::string video_delivery_domain;  // video.deliveryDomainSource
  std::string analytics_key;
  // The origin of the program's own page, which browsers' requests name: it may use the
  // services, as may pages served on loopback.
  std::string page_origin = "keldrin://localhost";
};

Result<Settings> load_settings(const std::string& path);

}  // namespace keldrin::services
