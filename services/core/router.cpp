// The router: which handler answers a request, who may use the services from a browser, and
// the request and reply vocabulary the modules speak.
#include <boost/beast/core.hpp>

#include "keldrin/base/text.hpp"
#include "services/core/boundary.hpp"
#include "services/core/db.hpp"
#include "services/core/http.hpp"
#include "services/core/json_text.hpp"
#include "services/core/multipart.hpp"
#include "services/core/refusal.hpp"

namespace keldrin::services {
namespace beast = boost::beast;

namespace {

// The request headers a browser page may send from another origin; a client header missing here
// makes the browser stop the call at its preflight.
constexpr const char* kAllowHeaders =
    "apikey, authorization, x-client-info, content-type, accept, accept-profile, "
    "content-profile, prefer, x-supabase-api-version, x-upsert, cache-control, x-metadata, "
    "x-region, x-retry-count, range, tus-resumable, upload-length, upload-metadata, "
    "upload-offset";
// Reply headers that page scripts may read across origins, beyond the few that browsers always
// show.
constexpr const char* kExposeHeaders =
    "X-Supabase-Api-Version, Content-Range, x-relay-error, Location, Stream-Media-Id";

// Empty segments are dropped, so "/a//b/" and "a/b" both give "a", "b". Patterns and request paths
// both pass through here, which makes extra slashes irrelevant to matching.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Matches the raw (still encoded) path so that an encoded '/' stays inside its segment.
std::optional<std::map<std::string, std::string>> match(const std::vector<std::string>& pattern,
                                                        std::string_view raw_path) {
  const auto parts = split_path(raw_path);
  std::map<std::string, std::string> captures;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto& seg = pattern[i];
    if (seg == "*") {
      std::string rest;
      for (std::size_t j = i; j < parts.size(); ++j) {
        if (!rest.empty()) rest += '/';
        rest += percent_decode(parts[j], false);
      }
      captures["*"] = rest;
      return captures;
    }
    if (i >= parts.size()) return std::nullopt;
    // front() is valid because split_path yields no empty segment. For ":id", the segment "a%2Fb"
    // is captured as "a/b".
    if (seg.front() == ':') {
      captures[seg.substr(1)] = percent_decode(parts[i], false);
    } else if (seg != parts[i]) {
      // Literal segments are compared undecoded, so an escaped spelling of a route's name does not
      // match it.
      return std::nullopt;
    }
  }
  if (parts.size() != pattern.size()) return std::nullopt;
  return captures;
}

// A module that leaves a busy database to the router: the client may simply try again.
Response busy_reply() {
  auto res = json_reply(
      http::status::service_unavailable,
      {{"message", "the database is busy with other writes; try again shortly"}, {"code", "busy"}});
  res.set(http::field::retry_after, "1");
  return res;
}

// A Host header's name without its port; "[::1]" keeps its brackets.
std::string_view host_name(std::string_view host) {
  // Without a closing bracket, find gives npos, npos + 1 wraps to 0 and the name comes out empty,
  // which refuse_foreign turns away.
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// "http://<loopback name>" with an optional ":<port>", exactly as a browser names the origin.
bool is_loopback_page(std::string_view origin) {
  for (const std::string_view page : {"http://127.0.0.1", "http://localhost"}) {
    if (!origin.starts_with(page)) continue;
    const auto rest = origin.substr(page.size());
    if (rest.empty()) return true;
    const auto port = rest.substr(1);
    return rest.front() == ':' && !port.empty() && port.size() <= 5 && port.front() != '0' &&
           port.find_first_not_of("0123456789") == std::string_view::npos &&
           std::stoul(std::string(port)) <= 65535;
  }
  return false;
}

}  // namespace

bool Router::grants(std::string_view origin) const {
  // Without the emptiness test, an unset page origin would equal an empty Origin header and grant
  // it.
  return (!page_origin_.empty() && origin == page_origin_) || is_loopback_page(origin);
}

// Judges the header alone, so it can be asked before any body is read. A missing Host or Origin is
// let through, as clients other than browsers often send no Origin; one that is present must name
// this machine or a granted page.
std::optional<Response> Router::refuse_foreign(const http::request_header<>& header) const {
  const auto host = header.find(http::field::host);
  if (host != header.end()) {
    const auto name = host_name({host->value().data(), host->value().size()});
    if (name != "127.0.0.1" && name != "[::1]" &&
        !beast::iequals(beast::string_view(name.data(), name.size()), "localhost")) {
      return refusal(http::status::misdirected_request, "this host name is not served here");
    }
  }
  const auto origin = header.find(http::field::origin);
  if (origin != header.end() && !grants({origin->value().data(), origin->value().size()})) {
    return refusal(http::status::forbidden, "requests from this origin are not served");
  }
  return std::nullopt;
}

// The last step for every reply, including those the connection makes without a handler. It needs
// the final body, because the length is worked out here.
void Router::finish(Response& res, const http::request_header<>& request) const {
  const auto origin = request.find(http::field::origin);
  if (origin != request.end() && grants({origin->value().data(), origin->value().size()})) {
    res.set(http::field::access_control_allow_origin, origin->value());
    res.set(http::field::access_control_expose_headers, kExposeHeaders);
    // The reply names the asking origin, so a cache must not hand it to a page of another.
    res.set(http::field::vary, "Origin");
  }
  res.version(request.version());
  res.prepare_payload();
  // The length stays that of the body a GET would get.
  if (request.method() == http::verb::head) res.body() = ReplyBody::value_type();
}

// A header that is absent and one that is empty both give an empty string.
std::string Request::header(std::string_view name) const {
  const auto it = raw.find(beast::string_view(name.data(), name.size()));
  return it == raw.end() ? std::string() : std::string(it->value());
}

std::string_view Request::target_path() const {
  const std::string_view target(raw.target().data(), raw.target().size());
  return target.substr(0, target.find('?'));
}

std::string_view Request::target_query() const {
  const std::string_view target(raw.target().data(), raw.target().size());
  const auto mark = target.find('?');
  // Only the first '?' divides the target: "/a?b=c?d" has the query "b=c?d".
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

// Gives handlers the decoded path and query, whereas the route was chosen, and `params` captured,
// from the raw path.
Request Request::parse(const HttpRequest& raw, std::map<std::string, std::string> params) {
  Request request{raw, {}, {}, std::move(params)};
  request.path = percent_decode(request.target_path(), false);
  request.query = parse_query(request.target_query());
  return request;
}

// The first of several equal names wins. A name given without a value yields an empty string, not
// nullopt.
std::optional<std::string> Request::query_value(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Keeps the order and repeated names: "a=1&&b&c=x=y" gives a with "1", b with an empty value and c
// with "x=y". Splitting comes before decoding, so an encoded '&' or '=' stays inside its name or
// value.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto part = query.substr(start, end - start);
    if (!part.empty()) {
      const auto eq = part.find('=');
      out.emplace_back(
          percent_decode(part.substr(0, eq), true),
          eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true));
    }
    start = end + 1;
  }
  return out;
}

// Routes are tried in the order they were added and the first match wins, so a specific pattern
// has to be added before a general one that also covers it.
void Router::add(http::verb method, std::string pattern, Handler handler, RouteRules rules) {
  routes_.push_back(Route{method, split_path(pattern), std::move(handler), std::move(rules)});
}

const Router::Route* Router::find(http::verb method, std::string_view raw_path, bool& path_known,
                                  std::map<std::string, std::string>& captures) const {
  // GET routes answer HEAD as well; finish later empties the body but keeps its length.
  if (method == http::verb::head) method = http::verb::get;
  for (const auto& route : routes_) {
    if (auto m = match(route.segments, raw_path)) {
      // A path that matches under another method is noted and the search goes on, which lets the
      // caller tell 405 from 404. `captures` is written only when a route is found.
      path_known = true;
      if (route.method == method || route.method == http::verb::unknown) {
        captures = std::move(*m);
        return &route;
      }
    }
  }
  return nullptr;
}

// Uses the same search as handle, so the limits applied before the body is read are those of the
// route that will answer. Null covers both an unknown path and a wrong method. The pointer refers
// into the router's own list and must not outlive it.
const RouteRules* Router::rules_for(http::verb method, std::string_view raw_path) const {
  bool path_known = false;
  std::map<std::string, std::string> captures;
  const Route* route = find(method, raw_path, path_known, captures);
  return route ? &route->rules : nullptr;
}

void Router::add_upgrade(std::string pattern, UpgradeHandler handler) {
  upgrades_.push_back(Upgrade{split_path(pattern), std::move(handler)});
}

// Upgrade routes form a list of their own, without a method, and the first match wins. The handler
// is returned by copy together with its captures.
std::optional<std::pair<UpgradeHandler, std::map<std::string, std::string>>> Router::find_upgrade(
    std::string_view path) const {
  for (const auto& up : upgrades_) {
    if (auto captures = match(up.segments, path)) return std::pair{up.handler, *captures};
  }
  return std::nullopt;
}

Response Router::handle(const HttpRequest& raw, std::shared_ptr<const SpooledBody> spooled) const {
  const std::string_view target(raw.target().data(), raw.target().size());
  const auto raw_path = target.substr(0, target.find('?'));
  Response res;
  // A preflight is answered alike for every path without looking for a route; whether the origin
  // is granted shows only in the headers that finish adds.
  if (raw.method() == http::verb::options) {
    res = empty_reply(http::status::no_content);
    res.set(http::field::access_control_allow_methods,
            "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
    res.set(http::field::access_control_allow_headers, kAllowHeaders);
    // Lets a browser reuse the answer for up to 86400 seconds, one day, instead of asking before
    // each call.
    res.set(http::field::access_control_max_age, "86400");
  } else {
    bool path_known = false;
    std::map<std::string, std::string> captures;
    const Route* found = find(raw.method(), raw_path, path_known, captures);
    if (!found) {
      res = path_known
                ? json_reply(http::status::method_not_allowed, {{"message", "method not allowed"}})
                : json_reply(http::status::not_found, {{"message", "not found"}});
    } else {
      // Whatever a handler throws ends this request only; the modules answer their own
      // failures in their own shapes, so anything arriving here is unexpected.
      const auto where = std::string(raw.method_string()) + " " + std::string(raw_path);
      res = contained(
          "http", where,
          [&] {
            // Built inside the guarded call, so that a failure while decoding the request also
            // becomes an error reply rather than leaving the router.
            auto req = Request::parse(raw, std::move(captures));
            req.spooled = std::move(spooled);
            try {
              return found->handler(req);
            } catch (const DbError& e) {
              // A busy database is an expected state and gets a 503 to retry; any other database
              // error travels on to the outer guard and becomes the internal error reply.
              if (!e.is_busy()) throw;
              return busy_reply();
            }
          },
          internal_error_reply);
    }
  }
  finish(res, raw);
  // Has to follow finish: how keep-alive is written in the header depends on the HTTP version,
  // which finish copies from the request.
  res.keep_alive(raw.keep_alive());
  return res;
}

Response json_reply(http::status status, const nlohmann::json& body) {
  // 11 stands for HTTP/1.1 and is provisional, since finish sets the request's own version.
  Response res{status, 11};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  // Compact output with UTF-8 left as it is. Bytes that are not valid UTF-8 are replaced; under
  // the library's default, dump would throw on them.
  res.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return res;
}

Response text_reply(http::status status, std::string body, std::string content_type) {
  Response res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  return res;
}

Response empty_reply(http::status status) {
  return Response{status, 11};
}

bool is_json_content_type(std::string_view content_type) {
  const auto type = media_type(content_type);
  // Accepts "application/json; charset=utf-8" and "application/problem+json", but not "text/json".
  return type == "application/json" ||
         (type.starts_with("application/") && type.ends_with("+json"));
}

Result<nlohmann::json> json_body(const Request& request) {
  // Tested before the content type, so a request without a body needs none and reads as an empty
  // object.
  if (request.body().empty()) return nlohmann::json::object();
  if (!is_json_content_type(request.header("content-type"))) {
    return make_error("the request body is not JSON (Content-Type " +
                      request.header("content-type") + ")");
  }
  auto json = parse_json(request.body());
  if (!json) return make_error("the request body is not usable: " + json.error());
  // Handlers may look up keys without checking the type first: an array, a string or a bare null
  // ends here as an error.
  if (!json.value().is_object()) return make_error("the request body must be a JSON object");
  return json;
}

}  // namespace keldrin::services
