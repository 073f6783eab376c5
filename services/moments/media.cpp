// The rule every media item of a moment holds to, and the reading of items from the stored
// list, which a client may have written by hand through the table.
#include "services/core/json_read.hpp"
#include "services/moments/moments.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

constexpr std::string_view kItemRule =
    "a media item needs type photo with url, or video with video_uid";

std::string text_member(const json& item, std::string_view key) {
  auto read = read_json_field<std::string>(item, key);
  return read ? std::move(read).value() : std::string();
}

}  // namespace

std::string media_type(const json& item) {
  return text_member(item, "type");
}

std::string media_key(const json& item) {
  return text_member(item, media_type(item) == "photo" ? "url" : "video_uid");
}

std::optional<std::string> media_item_fault(const json& item) {
  const auto type = media_type(item);
  if ((type != "photo" && type != "video") || media_key(item).empty()) {
    return std::string(kItemRule);
  }
  return std::nullopt;
}

std::optional<std::string> media_list_fault(const json& media) {
  if (!media.is_array()) return "media must be a list of media items";
  if (media.size() > kMaxMediaItems) {
    return "a moment holds at most " + std::to_string(kMaxMediaItems) + " media items";
  }
  for (std::size_t i = 0; i < media.size(); ++i) {
    if (auto fault = media_item_fault(media[i])) {
      return "item " + std::to_string(i) + ": " + *fault;
    }
  }
  return std::nullopt;
}

}  // namespace keldrin::services
