// Frames of the realtime feed as a socket sends them (both serializers), then a change
// delivered to whatever channels they joined. Every frame sent back must be JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/core/json_text.hpp"
#include "services/realtime/phoenix_channel.hpp"

namespace {

using namespace keldrin::services;
using namespace keldrin::services::realtime;

// Feeds one input to a fresh connection and traps on a reply that does not parse as JSON. The low
// bit of the first byte is the connection's second constructor argument, and the other bytes are
// cut at newlines into frames received in order. The changes come last, so they meet whatever
// state the frames left behind. The authority is fixed, with a clock stopped at 1000, so an input
// gives the same answers on each run.
const Authority& authority() {
  static const Authority a = [] {
    Authority made;
    made.verify = [](std::string_view token) -> std::optional<Identity> {
      if (token == "anon") return Identity{std::nullopt, 2000, std::nullopt};
      if (token == "alice") return Identity{std::string("alice"), 2000, std::string("s1")};
      // Verifies as alice too, but with session s0, which session_live denies; this reaches the
      // case of a good token whose session has ended.
      if (token == "gone") return Identity{std::string("alice"), 2000, std::string("s0")};
      return std::nullopt;
    };
    made.may_read = [](const std::optional<std::string>& user, const std::string& moment) {
      return moment == "public" || user == "alice";
    };
    made.session_live = [](const std::string& session) { return session == "s1"; };
    made.now = [] { return std::int64_t{1000}; };
    return made;
  }();
  return a;
}

void check(const std::vector<std::string>& frames) {
  for (const auto& frame : frames) {
    if (!parse_json(frame)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  PhoenixConnection connection(authority(), (data[0] & 1) != 0, "anon");
  // Frames are separated by newlines, so one input can join and then update a token.
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    // Without a newline find gives npos, so both bounds are clamped to the size: "a\nb" drops 2
    // characters, then 1, and the loop ends.
    const auto end = std::min(rest.find('\n'), rest.size());
    check(connection.receive(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  // Only alice may read m1, while anyone may read public, so the two moments take different sides
  // of may_read for an anonymous user.
  for (const char* moment : {"m1", "public"}) {
    check(connection.deliver({std::string(kDocumentTable),
                              moment,
                              "UPDATE",
                              {{"moment_id", moment}, {"text", "t"}},
                              nlohmann::json::object(),
                              "t"}));
    check(connection.deliver({std::string(kMomentTable),
                              moment,
                              "UPDATE",
                              {{"id", moment}, {"title", "T"}},
                              nlohmann::json::object(),
                              "t"}));
  }
  return 0;
}
