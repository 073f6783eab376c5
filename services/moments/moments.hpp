// The moments domain: moments with their story documents, collaborators, saves, reports,
// blocks and upload budgets; what the REST engine exposes of them and under which rules; the
// remote procedures and server functions; the demo seed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/core/context.hpp"
#include "services/rest/catalog.hpp"
#include "services/rest/rest.hpp"

namespace keldrin::services {

// The domain's tables (the accounts and profiles they point at belong to auth).
Status migrate_moments_schema(Database& db);

// Its tables, procedures, server functions, `seed` command and the sign-in step that gives
// invitations by phone number to the account signing in.
Status register_moments(ServiceContext& context);

// The tables the REST engine serves, with their access rules.
const Catalog& moment_tables();
// The remote procedures under /rest/v1/rpc/.
const Procedures& moment_procedures();

// A moment's row as the change bus carries it ("UPDATE" or "DELETE"), read on `conn` inside
// the write's transaction; publish it once that has committed.
RowChange moment_row_change(Connection& conn, const std::string& moment_id,
                            const std::string& type);

// Who may read a moment, as an SQL condition on the moment alias `alias` with ?1 the user id.
std::string moment_readable_sql(std::string_view alias);

// Gives pending invitations addressed to `phone` to the account; returns how many.
std::int64_t claim_phone_invites(Connection& conn, const std::string& user_id,
                                 const std::string& phone);

// What `moments.body` keeps of a story: the part a card can show (its first lines, at most a
// bounded number of code points), never cut inside a character. Written with every accepted
// story save and by the seed, so lists show the story without reading the documents.
std::string story_card_body(std::string_view story);

// A story's text and its author ranges, well above the longest a person writes: 100,000
// characters typed key by key (at most 400 KB of UTF-8) keep one author range per change, about
// 115 bytes each as JSON, some 12 MB. A story's save carries both, JSON-escaped, in a body of
// at most kStorySaveBodyBytes.
inline constexpr std::size_t kMaxStoryBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxRangesBytes = 24 * 1024 * 1024;
inline constexpr std::uint64_t kStorySaveBodyBytes = 32 * 1024 * 1024;

// A moment's media list: items, and the bytes of its JSON text (each item a few hundred).
// The upload budget of a moment holds far fewer photos and videos.
inline constexpr std::size_t kMaxMediaItems = 2000;
inline constexpr std::size_t kMaxMediaBytes = 4 * 1024 * 1024;

// A media item's `type`, and its identity (a photo's `url`, any other item's `video_uid`);
// "" where the item has no such text.
std::string media_type(const nlohmann::json& item);
std::string media_key(const nlohmann::json& item);
// What a media item lacks for its type ("photo" with a `url`, "video" with a `video_uid`), or
// nullopt; what a `media` list written through the table lacks (a list of at most
// kMaxMediaItems such items).
std::optional<std::string> media_item_fault(const nlohmann::json& item);
std::optional<std::string> media_list_fault(const nlohmann::json& media);

// Inside moments/: the server functions and the seed command.
void add_moment_functions(ServiceContext& context);
int seed_demo(ServiceContext& context, const std::vector<std::string>& args);

}  // namespace keldrin::services
