// `keldrin-services seed`: demo accounts and moments, so a local run shows a living app.
#include <iostream>

#include "services/auth/auth.hpp"
#include "services/core/code_points.hpp"
#include "services/core/ids.hpp"
#include "services/moments/moments.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

struct DemoPerson {
  const char* phone;
  const char* first;
  const char* last;
};

constexpr DemoPerson kPeople[] = {
    {"+15550100001", "Ava", "Lindqvist"},
    {"+15550100002", "Ben", "Okafor"},
    {"+15550100003", "Cleo", "Marchetti"},
};

// Writes a moment and, when it has a story, the story's document, both stamped with `created_at`.
// The `body` goes through story_card_body as it does on an accepted story save, so the card and
// the document agree. It opens no transaction of its own: the caller's has to cover both inserts.
std::string add_moment(Connection& conn, const std::string& owner, const std::string& title,
                       const std::string& story, const std::string& created_at, bool is_public,
                       const char* variant) {
  const auto id = new_uuid();
  conn.exec(
      "INSERT INTO moments(id, user_id, title, body, is_public, created_at, updated_at, "
      "text_variant) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
      {id, owner, title, story_card_body(story), std::int64_t{is_public ? 1 : 0}, created_at,
       created_at, std::string(variant)});
  // A moment without a story gets no document row, which update_moment_document reads as version
  // 1. A seeded document starts at 2, the number a first save would have given it.
  if (!story.empty()) {
    // One range credits the whole story to its owner. Its end counts code points, the unit
    // update_moment_document checks ranges in: the dash and two emoji of NIGHT TRAIN take 3, 3 and
    // 4 bytes but count 1 each, so a byte length would end 7 past the text.
    const json ranges = json::array({{{"start", 0},
                                      {"end", code_points(story)},
                                      {"author_id", owner},
                                      {"edited_at", created_at}}});
    conn.exec(
        "INSERT INTO moment_text_documents(moment_id, text, attribution_ranges, version, "
        "updated_at) VALUES(?, ?, ?, 2, ?)",
        {id, story, ranges.dump(), created_at});
  }
  return id;
}

// "+15550100001" as a person types it on the sign-in screen: "555 010 0001".
std::string as_typed(std::string_view phone) {
  // Dropping "+1" leaves ten digits for the 3-3-4 split. A phone under eight characters would make
  // the last substr throw.
  const auto digits = phone.substr(2);
  return std::string(digits.substr(0, 3)) + " " + std::string(digits.substr(3, 3)) + " " +
         std::string(digits.substr(6));
}

void print_demo_accounts() {
  std::cout << "Demo accounts: type a number on the sign-in screen, press Continue, then type "
               "the six-digit code\nthe services write to this terminal as \"[otp] sign-in code "
               "for +1...: NNNNNN\".\n";
  for (const auto& p : kPeople)
    std::cout << "  " << as_typed(p.phone) << "  " << p.first << " " << p.last << "\n";
}

}  // namespace

int seed_demo(ServiceContext& ctx, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::cerr << "keldrin-services seed takes no arguments\n";
    return 2;
  }
  auto conn = ctx.db->acquire();
  Transaction tx(*conn);
  // The first number stands for the whole set: everything below commits together, so a run stores
  // all of it or none. Nothing has been written yet at this return, so there is nothing to commit.
  if (conn->query_one("SELECT 1 FROM users WHERE phone = ?", {std::string(kPeople[0].phone)})) {
    print_demo_accounts();
    return 0;
  }
  std::vector<std::string> ids;
  for (const auto& p : kPeople) {
    const auto id = create_account(*conn, p.phone);
    conn->exec("UPDATE profiles SET username = ?, last_name = ? WHERE id = ?",
               {std::string(p.first), std::string(p.last), id});
    ids.push_back(id);
  }
  // The names follow the order of kPeople, so reordering that table changes who owns what. They
  // are references into `ids`: growing the vector after this point could leave them dangling.
  const auto& ava = ids[0];
  const auto& ben = ids[1];
  const auto& cleo = ids[2];

  add_moment(*conn, ava, "SUNDAY MARKET", "Figs, too many lemons, and a dog that followed us home.",
             "2026-11-02T09:14:00.000Z", false, "sand");
  const auto night_train = add_moment(*conn, ava, "NIGHT TRAIN",
                                      "We watched the lights of small towns slide past — ✨ and 🌙.",
                                      "2026-11-20T22:40:00.000Z", true, "dark");
  const auto shared =
      add_moment(*conn, ava, "CABIN WEEKEND", "Snow on the porch. Ben burned the pancakes twice.",
                 "2026-12-05T08:00:00.000Z", false, "white");
  conn->exec(
      "INSERT INTO moment_collaborators(id, moment_id, user_id, phone_number, status, is_hidden, "
      "invited_by, created_at) VALUES(?, ?, ?, ?, 'accepted', 0, ?, ?)",
      {new_uuid(), shared, ben, std::string(kPeople[1].phone), ava,
       std::string("2026-12-05T09:00:00.000Z")});
  const auto invited =
      add_moment(*conn, cleo, "ROOFTOP BIRTHDAY", "Candles would not stay lit. Nobody minded.",
                 "2026-12-10T19:30:00.000Z", false, "sand");
  // Still pending, so the moment shows in Ava's get_my_invite_previews while moment_readable_sql
  // withholds the moment itself from her.
  conn->exec(
      "INSERT INTO moment_collaborators(id, moment_id, user_id, phone_number, status, is_hidden, "
      "invited_by, created_at) VALUES(?, ?, ?, ?, 'pending', 0, ?, ?)",
      {new_uuid(), invited, ava, std::string(kPeople[0].phone), cleo,
       std::string("2026-12-11T10:00:00.000Z")});
  add_moment(*conn, ben, "FIRST SWIM", "The lake was colder than promised.",
             "2026-10-15T07:20:00.000Z", false, "dark");
  conn->exec("INSERT INTO saved_moments(id, user_id, moment_id, saved_at) VALUES(?, ?, ?, ?)",
             {new_uuid(), ben, night_train, std::string("2026-11-21T08:00:00.000Z")});
  tx.commit();

  print_demo_accounts();
  return 0;
}

}  // namespace keldrin::services
