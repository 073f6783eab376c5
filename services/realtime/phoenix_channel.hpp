#pragma once

// The realtime protocol as the backend client library speaks it: Phoenix frames, heartbeats,
// channel joins with postgres_changes bindings, token updates and change pushes. This class
// holds one socket's channels and turns frames in into frames out; it does no I/O.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin::services::realtime {

// Who a token speaks for: a signed-in user, or nobody (the anonymous key).
struct Identity {
  std::optional<std::string> user_id;
  std::int64_t expires_at = 0;  // seconds since the Unix epoch
  // The sign-in session a user's token belongs to: its channels hear nothing once it ends.
  std::optional<std::string> session_id;
};

struct Authority {
  // The identity of a valid, unexpired token; nullopt for anything else.
  std::function<std::optional<Identity>(std::string_view token)> verify;
  // Whether that identity may read the story document of a moment.
  std::function<bool(const std::optional<std::string>& user_id, const std::string& moment_id)>
      may_read;
  // Whether a sign-in session still exists (signing out or a stolen refresh token ends it).
  std::function<bool(const std::string& session_id)> session_live;
  std::function<std::int64_t()> now;
};

inline constexpr std::string_view kDocumentTable = "moment_text_documents";
// The moment rows themselves (title and media), followed by an open editor.
inline constexpr std::string_view kMomentTable = "moments";

// Channels one socket may hold at once, and change bindings one join may ask for: the page
// opens a channel or two per moment it shows, with one binding each.
inline constexpr std::size_t kMaxChannels = 64;
inline constexpr std::size_t kMaxBindings = 16;
// What a channel keeps of a join: its topic ("realtime:moment-text:" and a moment id), the
// moment id of its filter and its join reference (a counter) are short.
inline constexpr std::size_t kMaxTopicBytes = 256;
inline constexpr std::size_t kMaxRefBytes = 64;

// One write to a moment's story document (kDocumentTable) or to its row (kMomentTable).
struct DocumentChange {
  std::string table;
  std::string moment_id;
  std::string type;  // "INSERT", "UPDATE" or "DELETE"
  nlohmann::json record = nlohmann::json::object();
  nlohmann::json old_record = nlohmann::json::object();
  std::string commit_timestamp;
};

class PhoenixConnection {
 public:
  // `object_frames`: the 1.0.0 serializer (objects) instead of 2.0.0 (arrays). `socket_key`:
  // the apikey of the socket address, used when a join carries no token.
  PhoenixConnection(const Authority& authority, bool object_frames, std::string socket_key);

  // Handles one text frame and gives the frames to send back.
  std::vector<std::string> receive(std::string_view frame);
  // A frame for a binary message, which this server does not accept.
  std::string refuse_binary();
  // A frame for a message whose handling failed unexpectedly.
  std::string internal_error();
  // The frames that push a change to the channels of this socket allowed to see it.
  std::vector<std::string> deliver(const DocumentChange& change);

  std::size_t channel_count() const { return channels_.size(); }
  // Until when (seconds since the epoch) a channel of this socket speaks for a signed-in user;
  // 0 when none does.
  std::int64_t signed_in_until() const;

 private:
  struct Binding {
    std::string table;
    std::string event;
    std::int64_t id = 0;
  };
  struct Channel {
    std::string join_ref;
    std::string moment_id;
    std::vector<Binding> bindings;
    Identity identity;
  };
  struct Frame {
    nlohmann::json join_ref;
    nlohmann::json ref;
    std::string topic;
    std::string event;
    nlohmann::json payload;
  };

  std::string encode(const nlohmann::json& join_ref, const nlohmann::json& ref,
                     std::string_view topic, std::string_view event,
                     const nlohmann::json& payload) const;
  std::string reply(const Frame& frame, std::string_view status, nlohmann::json response) const;
  std::string error_frame(const nlohmann::json& join_ref, const nlohmann::json& ref,
                          std::string_view topic, std::string_view reason) const;
  std::optional<Frame> parse(std::string_view text) const;
  std::vector<std::string> join(const Frame& frame);
  std::vector<std::string> update_token(const Frame& frame);

  const Authority& authority_;
  bool object_frames_;
  std::string socket_key_;
  std::map<std::string, Channel> channels_;  // by topic
  std::int64_t next_binding_id_ = 1000;
};

}  // namespace keldrin::services::realtime
