/*
 * Speaks the Phoenix channel protocol for one WebSocket, text in and text frames out, with no I/O
 * of its own. `receive` parses a frame and routes it by topic and event; a join builds a channel,
 * while leaves and token updates need one already joined. All of these edit one channel map, which
 * `deliver` walks to turn a row change into a frame for each channel that may hear it, and
 * `signed_in_until` to find the latest user expiry. Nothing here locks, so calls on one connection
 * must not overlap; the session makes them from its strand.
 */
#include "services/realtime/phoenix_channel.hpp"

#include <algorithm>

#include "services/core/json_read.hpp"

namespace keldrin::services::realtime {
namespace {

using nlohmann::json;

// The one filter each table offers: the moment a channel follows.
constexpr std::string_view kDocumentFilterPrefix = "moment_id=eq.";
constexpr std::string_view kMomentFilterPrefix = "id=eq.";

const json& document_columns() {
  // Built once, on the first call, and shared read-only by every connection after that.
  static const json columns = json::array({
      {{"name", "moment_id"}, {"type", "uuid"}},
      {{"name", "text"}, {"type", "text"}},
      {{"name", "attribution_ranges"}, {"type", "jsonb"}},
      {{"name", "version"}, {"type", "int4"}},
      {{"name", "updated_at"}, {"type", "timestamptz"}},
  });
  return columns;
}

// The client library converts only the values of listed columns; a moment's are sent as
// they are read (JSON columns already as JSON).
const json& columns_of(std::string_view table) {
  // Static because the function returns a reference: a local empty array would be gone before the
  // caller read it.
  static const json none = json::array();
  return table == kDocumentTable ? document_columns() : none;
}

// The moment a binding of `table` with `filter` follows, or "" when the pair is not offered.
std::string followed_moment(std::string_view table, std::string_view filter) {
  // For the document table, "moment_id=eq.42" gives "42". An unknown table gets an empty prefix,
  // which every filter starts with, so emptiness has to be tested first. A filter that is only the
  // prefix also yields "", and so counts as not offered.
  const auto prefix = table == kDocumentTable ? kDocumentFilterPrefix
                      : table == kMomentTable ? kMomentFilterPrefix
                                              : std::string_view();
  if (prefix.empty() || !filter.starts_with(prefix)) return {};
  return std::string(filter.substr(prefix.size()));
}

// Numbers are not accepted as refs: a frame with "ref": 7 is refused as malformed, one with "ref":
// "7" is read.
bool is_ref(const json& value) {
  return value.is_null() || value.is_string();
}

}  // namespace

PhoenixConnection::PhoenixConnection(const Authority& authority, bool object_frames,
                                     std::string socket_key)
    : authority_(authority), object_frames_(object_frames), socket_key_(std::move(socket_key)) {}

std::string PhoenixConnection::encode(const json& join_ref, const json& ref, std::string_view topic,
                                      std::string_view event, const json& payload) const {
  // The shape is fixed when the socket opens, whichever shape the client's own frames use. In
  // either one, `dump` throws on a string that is not valid UTF-8.
  if (object_frames_) {
    return json{{"join_ref", join_ref},
                {"ref", ref},
                {"topic", topic},
                {"event", event},
                {"payload", payload}}
        .dump();
  }
  return json::array({join_ref, ref, topic, event, payload}).dump();
}

std::string PhoenixConnection::reply(const Frame& frame, std::string_view status,
                                     json response) const {
  // Both refs and the topic come back unchanged, since the client pairs an answer with its request
  // by them.
  return encode(frame.join_ref, frame.ref, frame.topic, "phx_reply",
                json{{"status", status}, {"response", std::move(response)}});
}

std::string PhoenixConnection::error_frame(const json& join_ref, const json& ref,
                                           std::string_view topic, std::string_view reason) const {
  return encode(join_ref, ref, topic, "phx_reply",
                json{{"status", "error"}, {"response", {{"reason", reason}}}});
}

// Takes both frame shapes on any socket: an array of exactly five elements by position, anything
// else by member name.
std::optional<PhoenixConnection::Frame> PhoenixConnection::parse(std::string_view text) const {
  const auto read = parse_json(text);
  if (!read) return std::nullopt;
  const json& parsed = read.value();
  Frame frame;
  if (parsed.is_array() && parsed.size() == 5) {
    const auto topic = read_json_as<std::string>(parsed[2], "topic");
    const auto event = read_json_as<std::string>(parsed[3], "event");
    if (!topic || !event) return std::nullopt;
    frame = {parsed[0], parsed[1], topic.value(), event.value(), parsed[4]};
  } else {
    const auto topic = read_json_field<std::string>(parsed, "topic");
    const auto event = read_json_field<std::string>(parsed, "event");
    if (!topic || !event) return std::nullopt;
    // Only the named shape has defaults: {"topic":"phoenix","event":"heartbeat"} is a complete
    // frame, with null refs and an empty payload.
    const auto member = [&parsed](std::string_view key, json absent) {
      const json* value = find_member(parsed, key);
      return value ? *value : absent;
    };
    frame = {member("join_ref", nullptr), member("ref", nullptr), topic.value(), event.value(),
             member("payload", json::object())};
  }
  // An absent payload has become {} by now, but an explicit null is still refused here. Later code
  // relies on the payload being an object.
  if (!is_ref(frame.join_ref) || !is_ref(frame.ref) || !frame.payload.is_object()) {
    return std::nullopt;
  }
  return frame;
}

std::string PhoenixConnection::refuse_binary() {
  return error_frame(nullptr, nullptr, "phoenix", "binary frames are not accepted");
}

std::string PhoenixConnection::internal_error() {
  return error_frame(nullptr, nullptr, "phoenix", "internal error");
}

std::vector<std::string> PhoenixConnection::receive(std::string_view text) {
  const auto parsed = parse(text);
  if (!parsed) {
    return {error_frame(nullptr, nullptr, "phoenix",
                        "malformed message: expected [join_ref, ref, topic, event, payload]")};
  }
  const Frame& frame = *parsed;
  // Tested before joins, so a phx_join on "phoenix" is answered "unknown event" and no channel can
  // ever take that name.
  if (frame.topic == "phoenix") {
    if (frame.event == "heartbeat") return {reply(frame, "ok", json::object())};
    return {reply(frame, "error", {{"reason", "unknown event"}})};
  }
  // Has to come before the lookup below, which would turn away a topic that has no channel yet.
  if (frame.event == "phx_join") return join(frame);

  const auto channel = channels_.find(frame.topic);
  if (channel == channels_.end()) return {reply(frame, "error", {{"reason", "unmatched topic"}})};
  if (frame.event == "phx_leave") {
    channels_.erase(channel);
    return {reply(frame, "ok", json::object())};
  }
  if (frame.event == "access_token") return update_token(frame);
  return {reply(frame, "error", {{"reason", "unsupported event"}})};
}

// The channel map is touched only at the end, so a refused join leaves a channel already held
// under the topic as it was.
std::vector<std::string> PhoenixConnection::join(const Frame& frame) {
  // This check also guards the `get_ref` below, which throws on a value that is not a string.
  if (!frame.join_ref.is_string()) return {reply(frame, "error", {{"reason", "missing join_ref"}})};
  // A channel keeps these for the life of the socket.
  if (frame.topic.size() > kMaxTopicBytes ||
      frame.join_ref.get_ref<const std::string&>().size() > kMaxRefBytes) {
    return {error_frame(nullptr, nullptr, "phoenix",
                        "topic or join_ref too long (at most " + std::to_string(kMaxTopicBytes) +
                            " and " + std::to_string(kMaxRefBytes) + " bytes)")};
  }
  // Each channel costs memory for the life of the socket; no client needs more than a few.
  if (!channels_.contains(frame.topic) && channels_.size() >= kMaxChannels) {
    // Joining a topic again gets past this limit, because it replaces a channel instead of adding
    // one.
    return {reply(frame, "error",
                  {{"reason", "too many channels on this socket (at most " +
                                  std::to_string(kMaxChannels) + ")"}})};
  }
  const json& payload = frame.payload;
  const auto access_token = read_json_field<std::string>(payload, "access_token");
  // The socket's key stands in only when no token can be read from the payload. A token that is
  // read but fails to verify ends the join; the key is not tried after it.
  auto identity = authority_.verify(access_token ? access_token.value() : socket_key_);
  if (!identity) return {reply(frame, "error", {{"reason", "Invalid token"}})};

  const auto config = read_json_field<JsonObject>(payload, "config");
  const auto listed = config
                          ? read_optional_json_field<JsonArray>(*config.value(), "postgres_changes")
                          : JsonRead<std::optional<JsonArray>>(std::optional<JsonArray>());
  if (!listed) return {reply(frame, "error", {{"reason", "postgres_changes must be a list"}})};
  static const json none = json::array();
  // A join without a list still succeeds, but its channel has no bindings and so hears no changes.
  const json& requested = listed.value() ? **listed.value() : none;
  if (requested.size() > kMaxBindings) {
    return {reply(frame, "error",
                  {{"reason", "too many postgres_changes entries (at most " +
                                  std::to_string(kMaxBindings) + ")"}})};
  }

  Channel channel{frame.join_ref.get<std::string>(), {}, {}, *identity};
  json echoed = json::array();
  for (const json& entry : requested) {
    // A missing or non-string field reads as "", so an absent event, schema or filter fails the
    // checks below like any wrong value.
    const auto field = [&](const char* key) {
      auto read = read_json_field<std::string>(entry, key);
      return read ? std::move(read).value() : std::string();
    };
    const std::string event = field("event");
    const std::string filter = field("filter");
    const bool known_event =
        event == "*" || event == "INSERT" || event == "UPDATE" || event == "DELETE";
    const std::string table = field("table");
    const std::string moment_id = followed_moment(table, filter);
    // One bad entry refuses the whole join. The first entry fixes the channel's moment: entries
    // for moments 7 and then 8 fail at the second.
    if (!known_event || field("schema") != "public" || moment_id.empty() ||
        moment_id.size() > kMaxTopicBytes ||
        (!channel.moment_id.empty() && channel.moment_id != moment_id)) {
      return {reply(
          frame, "error",
          {{"reason",
            "Unable to subscribe to changes with given parameters: only " +
                std::string(kDocumentTable) + " of public with the filter moment_id=eq.<id>, or " +
                std::string(kMomentTable) + " with id=eq.<id>, for one moment per channel"}})};
    }
    channel.moment_id = moment_id;
    // The reply echoes what the client library matches its bindings by, not whatever else
    // the entry carried: the channel keeps only this.
    json echo = {{"event", event},
                 {"schema", "public"},
                 {"table", table},
                 {"filter", filter},
                 {"id", next_binding_id_}};
    echoed.push_back(std::move(echo));
    // Ids run across the whole connection, so two channels never share one. The increment waits
    // until here so that the echo and the binding carry the same id; a join refused midway leaves
    // a gap.
    channel.bindings.push_back({table, event, next_binding_id_++});
  }
  // Joining a topic again drops its old bindings and identity here, without a phx_close for the
  // earlier join.
  channels_[frame.topic] = std::move(channel);
  return {reply(frame, "ok", {{"postgres_changes", echoed}})};
}

std::vector<std::string> PhoenixConnection::update_token(const Frame& frame) {
  // `contains` comes first because `[]` on a const object must not be given a missing key. The
  // conditional yields a temporary, which the const reference keeps alive.
  const json& token =
      frame.payload.contains("access_token") ? frame.payload["access_token"] : json();
  auto identity = token.is_string() ? authority_.verify(token.get<std::string>()) : std::nullopt;
  if (!identity) {
    // A bad token ends the channel rather than leaving it on the old one's rights.
    const json join_ref = channels_[frame.topic].join_ref;
    channels_.erase(frame.topic);
    // The reply carries the refs of the request, the close that of the original join, which is why
    // it was copied before the erase.
    return {reply(frame, "error", {{"reason", "Invalid token"}}),
            encode(join_ref, nullptr, frame.topic, "phx_close", json::object())};
  }
  // `receive` has already found the topic, so `[]` cannot create a channel here. Bindings and
  // moment stay; the new identity is what the next delivery checks.
  channels_[frame.topic].identity = *identity;
  return {reply(frame, "ok", json::object())};
}

std::int64_t PhoenixConnection::signed_in_until() const {
  // With user channels expiring at 100 and 250 and an anonymous one at 900, the answer is 250;
  // with no user channel it is 0.
  std::int64_t until = 0;
  for (const auto& [topic, channel] : channels_) {
    if (channel.identity.user_id) until = std::max(until, channel.identity.expires_at);
  }
  return until;
}

// An exception from an access check also discards the frames already built, so every channel of
// this socket misses that change.
std::vector<std::string> PhoenixConnection::deliver(const DocumentChange& change) {
  std::vector<std::string> frames;
  for (const auto& [topic, channel] : channels_) {
    if (channel.moment_id != change.moment_id) continue;
    // Checked at each delivery, as the token's expiry is: a session signed out (or revoked)
    // since the join hears nothing more.
    if (channel.identity.expires_at <= authority_.now()) continue;
    const auto& session = channel.identity.session_id;
    // Anonymous identities have no session and skip this. If no `session_live` check is set, a
    // channel that has a session hears nothing.
    if (session && !(authority_.session_live && authority_.session_live(*session))) continue;
    // A channel gets one frame however many bindings match: with 3 on "*" and 4 on "UPDATE", an
    // update carries [3, 4] and an insert [3].
    json ids = json::array();
    for (const auto& binding : channel.bindings) {
      if (binding.table != change.table) continue;
      if (binding.event == "*" || binding.event == change.type) ids.push_back(binding.id);
    }
    if (ids.empty()) continue;
    // Left until last because it takes a database connection for each channel that gets this far.
    if (!authority_.may_read(channel.identity.user_id, change.moment_id)) continue;
    json data = {{"schema", "public"},
                 {"table", change.table},
                 {"commit_timestamp", change.commit_timestamp},
                 {"type", change.type},
                 {"columns", columns_of(change.table)},
                 {"record", change.record},
                 {"old_record", change.old_record},
                 {"errors", nullptr}};
    // The ref is null because this frame answers no request; the join_ref ties it to the join that
    // set up the channel.
    frames.push_back(encode(channel.join_ref, nullptr, topic, "postgres_changes",
                            json{{"ids", ids}, {"data", std::move(data)}}));
  }
  return frames;
}

}  // namespace keldrin::services::realtime
