// The front door's own answers, shared by the router and the connections: a refusal with its
// reason, and what a client gets when something nobody expected went wrong.
#pragma once

#include <string>
#include <utility>

#include "services/core/http.hpp"

namespace keldrin::services {

inline Response refusal(http::status status, std::string message) {
  return json_reply(status, {{"message", std::move(message)}});
}

inline Response internal_error_reply() {
  return json_reply(http::status::internal_server_error,
                    {{"message", "internal error"}, {"code", "internal"}});
}

}  // namespace keldrin::services
