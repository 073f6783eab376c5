#pragma once

#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

namespace keldrin::services {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// Beast of this Boost has its own string_view type.
inline std::string_view to_std(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

// A response with a JSON body (already serialised) and the request's HTTP version.
HttpResponse json_response(const HttpRequest& request, http::status status, std::string body);

// The path of a request target (before "?") and its raw query (after "?", or empty).
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

}  // namespace keldrin::services
