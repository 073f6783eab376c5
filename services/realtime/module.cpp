// The realtime feed on the backend port: changes of story documents and of moment rows from
// the change bus, to the sockets allowed to read their moment.
#include "services/auth/caller.hpp"
#include "services/core/clock.hpp"
#include "services/core/context.hpp"
#include "services/core/json_read.hpp"
#include "services/moments/access.hpp"
#include "services/realtime/hub.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

// The identity behind a token (a user's access token or the anonymous key), as the feed
// needs it: the user, if any, and when the token runs out.
std::optional<realtime::Identity> identity_of(ServiceContext& ctx, std::string_view token) {
  auto caller = verify_token(ctx, token);
  if (!caller || caller.value().role == Caller::Role::none) return std::nullopt;
  realtime::Identity identity;
  if (caller.value().signed_in()) {
    identity.user_id = caller.value().user_id;
    identity.session_id = caller.value().session_id;
  }
  identity.expires_at = caller.value().expires_at;
  return identity;
}

}  // namespace

Status register_realtime(ServiceContext& ctx) {
  realtime::Authority authority;
  authority.verify = [&ctx](std::string_view token) { return identity_of(ctx, token); };
  authority.may_read = [&ctx](const std::optional<std::string>& user,
                              const std::string& moment_id) {
    auto conn = ctx.db->acquire();
    return may_read(moment_access(*conn, user, moment_id));
  };
  authority.session_live = [&ctx](const std::string& session_id) {
    auto conn = ctx.db->acquire();
    return session_owner(*conn, session_id).has_value();
  };
  authority.now = [] { return epoch_seconds(); };
  realtime::Bounds bounds;
  if (ctx.options.realtime_silence) bounds.silence = *ctx.options.realtime_silence;
  if (ctx.options.realtime_unjoined) bounds.unjoined = *ctx.options.realtime_unjoined;
  auto hub = std::make_shared<realtime::Hub>(std::move(authority), bounds);
  // The socket keeps its connection's place for as long as it is open.
  ctx.backend.add_upgrade(std::string(realtime::kSocketPath),
                          [hub](boost::asio::ip::tcp::socket socket, HttpRequest request,
                                std::map<std::string, std::string>, std::shared_ptr<void> place) {
                            hub->accept(std::move(socket), std::move(request), std::move(place));
                          });
  ctx.changes.subscribe([hub](const RowChange& change) {
    const bool document = change.table == realtime::kDocumentTable;
    if (!document && change.table != realtime::kMomentTable) return;
    const json& row = change.record.empty() ? change.old_record : change.record;
    auto moment_id = read_json_field<std::string>(row, document ? "moment_id" : "id");
    if (!moment_id) return;  // no moment, no channel to hear it
    hub->publish({change.table, std::move(moment_id).value(), change.type, change.record,
                  change.old_record, change.commit_timestamp});
  });
  return ok_status();
}

}  // namespace keldrin::services
