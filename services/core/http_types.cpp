/*
 * Builds JSON replies ready to send and splits request targets at the first question mark, leaving
 * escapes encoded.
 */
#include "services/core/http_types.hpp"

namespace keldrin::services {

HttpResponse json_response(const HttpRequest& request, http::status status, std::string body) {
  HttpResponse response{status, request.version()};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  // Comes after the body is set, because Content-Length is computed from it.
  response.prepare_payload();
  return response;
}

std::string_view target_path(std::string_view target) {
  // Without a "?", find gives npos and substr keeps the whole target.
  return target.substr(0, target.find('?'));
}

std::string_view target_query(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

}  // namespace keldrin::services
