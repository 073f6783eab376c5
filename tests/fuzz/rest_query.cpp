// The REST query string as a table read gets it: select lists with embeds, filters, orders,
// limit and offset, decoded as the router decodes them, resolved against the moments tables
// and run on an empty database. Anything but a reply in the client's error shape (an escaping
// exception, SQL that SQLite refuses, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "services/auth/auth.hpp"
#include "services/moments/moments.hpp"
#include "services/rest/engine.hpp"

namespace {

using namespace keldrin::services;

Database& database() {
  static const std::unique_ptr<Database> db = [] {
    auto opened = Database::open(":memory:", 1);
    if (!opened || !migrate_auth_schema(*opened.value()) ||
        !migrate_moments_schema(*opened.value())) {
      std::abort();
    }
    return std::move(opened).value();
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  // A connection per input, as per request: its time limit runs from here.
  auto lease = database().acquire();
  auto& conn = *lease;
  const auto& catalog = moment_tables();
  for (const char* name : {"moments", "moment_collaborators"}) {
    HttpRequest raw{http::verb::get, std::string("/rest/v1/") + name + "?" + query, 11};
    Request req = Request::parse(raw, {{"table", name}});
    try {
      const auto& table = rest::table_of(catalog, req);
      const auto outputs = rest::outputs_for(catalog, table, req);
      auto q = rest::build_query(table, req, true);
      q.params.insert(q.params.begin(), Value(std::string("user-1")));
      const auto rows = rest::visible_rows(
          conn, table, q.where, q.params,
          (q.order.empty() ? " ORDER BY t.rowid" : q.order + ", t.rowid") + q.limit);
      (void)rest::render(conn, Caller{}, outputs, rows);
    } catch (const RestFailure&) {
      // refused in the client's error shape
    } catch (const DbError&) {
      // Every query built from accepted text must be one SQLite takes.
      __builtin_trap();
    }
  }
  return 0;
}
