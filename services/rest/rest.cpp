#include <iostream>

#include "keldrin/base/text.hpp"
#include "services/core/boundary.hpp"
#include "services/rest/engine.hpp"

// The routes of the REST engine over the tables and remote procedures it is handed: reads
// here, writes in writes.cpp.
namespace keldrin::services {
namespace {

// Errors of the engine and its procedures, in the shape the client library's REST calls read.
Response rest_error(http::status status, std::string_view code, std::string_view message,
                    const nlohmann::json& details = nullptr, const nlohmann::json& hint = nullptr) {
  return json_reply(status,
                    {{"code", code}, {"message", message}, {"details", details}, {"hint", hint}});
}

RestFailure unknown_table(std::string_view name) {
  return {http::status::not_found, "PGRST205",
          "Could not find the table 'public." + std::string(name) + "' in the schema cache"};
}

RestFailure unknown_procedure(std::string_view name) {
  return {http::status::not_found, "PGRST202",
          "Could not find the function public." + std::string(name) + " in the schema cache"};
}

}  // namespace

namespace rest {

void fail(http::status status, std::string code, std::string message, json details, json hint) {
  throw RestFailure{status, std::move(code), std::move(message), std::move(details),
                    std::move(hint)};
}

void no_column(const Table& table, std::string_view column) {
  fail(http::status::bad_request, "42703",
       "column " + table.name + "." + std::string(column) + " does not exist");
}

void permission_denied(const Caller& caller, const Table& table) {
  fail(caller.signed_in() ? http::status::forbidden : http::status::unauthorized, "42501",
       "permission denied for table " + table.name);
}

Value user_param(const Caller& caller) {
  return caller.signed_in() ? Value(caller.user_id) : Value(nullptr);
}

const Table& table_of(const Catalog& catalog, const Request& req) {
  // Every table request asks this first. Filter values end up in JSON lists and error texts:
  // refuse what is not text before reading any of it.
  for (const auto& [key, value] : req.query) {
    if (!is_utf8(key) || !is_utf8(value)) {
      fail(http::status::bad_request, "PGRST100", "the query string is not valid UTF-8");
    }
  }
  const auto profile =
      req.header(req.raw.method() == http::verb::get || req.raw.method() == http::verb::head
                     ? "accept-profile"
                     : "content-profile");
  if (!profile.empty() && profile != "public") {
    fail(http::status::not_acceptable, "PGRST106",
         "The schema must be one of the following: public");
  }
  const auto& name = req.param("table");
  const Table* table = find_table(catalog, name);
  if (!table) throw unknown_table(name);
  return *table;
}

TableRequest open_table(const Engine& engine, const Request& req) {
  auto conn = engine.services.db->acquire();
  auto caller = rest_caller(req, engine.services, *conn);
  const auto& table = table_of(engine.catalog, req);
  return {std::move(conn), std::move(caller), table};
}

namespace {

Response handle_get(const Engine& engine, Request& req) {
  auto [conn, caller, table] = open_table(engine, req);
  const auto outputs = outputs_for(engine.catalog, table, req);
  auto q = build_query(table, req, true);
  q.params.insert(q.params.begin(), user_param(caller));
  const auto rows =
      visible_rows(*conn, table, q.where, q.params,
                   (q.order.empty() ? " ORDER BY t.rowid" : q.order + ", t.rowid") + q.limit);
  return rows_reply(http::status::ok, req, render(*conn, caller, outputs, rows), q.offset);
}

// Runs a write in a transaction and replies as the client asked; a single-object request
// whose write touched other than one row is rolled back.

// A route of the engine: failures become replies in the client library's error shape.
// Anything else a route lets out is logged and answered 500, still in that shape.
template <typename F>
Handler guarded(const Engine& engine, F f) {
  return [engine, f](Request& req) {
    return contained(
        "rest", std::string(req.method()) + " " + req.path,
        [&] {
          try {
            return f(engine, req);
          } catch (const RestFailure& failure) {
            return to_reply(failure);
          } catch (const DbError& e) {
            return db_error_reply(e);
          }
        },
        [] { return internal_error_reply(); });
  };
}

Response run_procedure(ServiceContext& ctx, const Procedures& procedures, Request& req);

Response call_procedure(ServiceContext& ctx, const Procedures& procedures, Request& req) {
  return contained(
      "rest", "POST " + req.path, [&] { return run_procedure(ctx, procedures, req); },
      [] { return internal_error_reply(); });
}

Response run_procedure(ServiceContext& ctx, const Procedures& procedures, Request& req) {
  try {
    const auto& name = req.param("name");
    const auto it = procedures.find(name);
    if (it == procedures.end()) return to_reply(unknown_procedure(name));
    auto conn = ctx.db->acquire();
    const auto caller = rest_caller(req, ctx, *conn);
    const auto args = json_body(req);
    if (!args) return rest_error(http::status::bad_request, "PGRST102", "Empty or invalid json");
    ProcedureCall call{ctx, caller, args.value(), *conn};
    return it->second.run(call);
  } catch (const RestFailure& failure) {
    return to_reply(failure);
  } catch (const DbError& e) {
    return db_error_reply(e);
  }
}

}  // namespace
}  // namespace rest

Response to_reply(const RestFailure& f) {
  return rest_error(f.status, f.code, f.message, f.details, f.hint);
}

Response db_error_reply(const DbError& e) {
  switch (e.code()) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return rest_error(http::status::conflict, "23505",
                        "duplicate key value violates unique constraint", e.what());
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return rest_error(http::status::conflict, "23503",
                        "insert or update violates a foreign key constraint", e.what());
    case SQLITE_CONSTRAINT_NOTNULL:
      return rest_error(http::status::bad_request, "23502",
                        "null value violates not-null constraint", e.what());
    case SQLITE_CONSTRAINT_CHECK:
      return rest_error(http::status::bad_request, "23514", "new row violates check constraint",
                        e.what());
    case SQLITE_CONSTRAINT_TRIGGER:
      // The one trigger that refuses: a row's stamp that has no later time left.
      return rest_error(http::status::bad_request, "22008", "timestamp out of range", e.what());
    default:
      break;
  }
  const auto try_again = [](Response reply) {
    reply.set(http::field::retry_after, "1");
    return reply;
  };
  // The limits every request runs under, in the shapes PostgREST gives them.
  if (e.is_pool_timeout()) {
    return try_again(rest_error(http::status::service_unavailable, "PGRST003", e.what(), nullptr,
                                "Every database connection is in use; try again shortly."));
  }
  if (e.is_timeout()) {
    return rest_error(http::status::internal_server_error, "57014", e.what(), nullptr,
                      "Ask for fewer rows (limit), fewer filters or fewer embedded resources.");
  }
  switch (e.code() & 0xff) {
    case SQLITE_TOOBIG:
      return rest_error(http::status::internal_server_error, "54000", e.what(), nullptr,
                        "Ask for fewer rows (limit), fewer columns or fewer embedded resources.");
    case SQLITE_NOMEM:
      return try_again(
          rest_error(http::status::service_unavailable, "53200", "out of memory", e.what()));
    default:
      break;
  }
  if (e.is_busy()) {
    return try_again(rest_error(http::status::service_unavailable, "55P03",
                                "the database is busy with other writes; try again shortly",
                                e.what()));
  }
  throw e;
}

Response internal_error_reply() {
  return rest_error(http::status::internal_server_error, "XX000", "internal error");
}

namespace {

// How the engine turns away a token that does not verify.
std::optional<RestFailure> token_failure(const Result<Caller>& caller) {
  if (caller) return std::nullopt;
  const bool expired = caller.error() == "token expired";
  return RestFailure{http::status::unauthorized, expired ? "PGRST303" : "PGRST301",
                     expired ? "JWT expired" : "JWT invalid: " + caller.error()};
}

}  // namespace

Caller rest_caller(const Request& request, ServiceContext& context, Connection& conn) {
  auto caller = identify_caller(request, context, conn);
  if (auto failure = token_failure(caller)) throw *failure;
  return caller.value();
}

const Table* find_table(const Catalog& catalog, std::string_view name) {
  for (const auto& t : catalog) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const Column* Table::column(std::string_view column_name) const {
  for (const auto& c : columns) {
    if (c.name == column_name) return &c;
  }
  return nullptr;
}

Status register_rest(ServiceContext& ctx, const Catalog& tables, const Procedures& procedures) {
  using namespace rest;
  const Engine engine{ctx, tables};
  auto& r = ctx.backend;
  // Every route of the engine: callers with a key, then, as the hosted engine checks them
  // before it reads a body, the table or procedure the address names; JSON bodies of up to
  // kJsonBodyLimit.
  const auto callers = admit_callers(ctx, [](const Result<Caller>& caller) {
    const auto failure = token_failure(caller);
    return failure ? std::optional<Response>(to_reply(*failure)) : std::nullopt;
  });
  using Unknown = std::function<std::optional<RestFailure>(std::string_view)>;
  const auto naming = [callers](std::string_view prefix, Unknown unknown) {
    return RouteRules{.admit = [callers, prefix, unknown](const http::request_header<>& header) {
      auto admitted = callers(header);
      if (!admitted) return admitted;
      const std::string_view target(header.target().data(), header.target().size());
      const auto name = percent_decode(target.substr(0, target.find('?')).substr(prefix.size()));
      if (auto failure = unknown(name)) return Admission(to_reply(*failure));
      return admitted;
    }};
  };
  const auto table_rules = naming("/rest/v1/", [&tables](std::string_view name) {
    return find_table(tables, name) ? std::nullopt : std::optional(unknown_table(name));
  });
  const auto procedure_rules = naming("/rest/v1/rpc/", [&procedures](std::string_view name) {
    return procedures.contains(name) ? std::nullopt : std::optional(unknown_procedure(name));
  });
  r.add(http::verb::get, "/rest/v1/:table", guarded(engine, handle_get), table_rules);
  r.add(http::verb::post, "/rest/v1/:table", guarded(engine, handle_insert), table_rules);
  r.add(http::verb::patch, "/rest/v1/:table", guarded(engine, handle_update), table_rules);
  r.add(http::verb::delete_, "/rest/v1/:table", guarded(engine, handle_delete), table_rules);
  // A procedure that reads larger bodies gets a route of its own, found before the others.
  for (const auto& [name, procedure] : procedures) {
    if (procedure.body_limit == kJsonBodyLimit) continue;
    r.add(
        http::verb::post, "/rest/v1/rpc/" + name,
        [&ctx, &procedures, name = name](Request& req) {
          req.params["name"] = name;
          return call_procedure(ctx, procedures, req);
        },
        RouteRules{.admit = procedure_rules.admit, .body_limit = procedure.body_limit});
  }
  r.add(
      http::verb::post, "/rest/v1/rpc/:name",
      [&ctx, &procedures](Request& req) { return call_procedure(ctx, procedures, req); },
      procedure_rules);
  // `keldrin-services tables`: every served column with its type and whether the stored table
  // lets it be null, as JSON; the page's row types are checked against it.
  ctx.commands["tables"] = [&tables](ServiceContext& services, const std::vector<std::string>&) {
    auto conn = services.db->acquire();
    nlohmann::json catalog = nlohmann::json::object();
    for (const auto& table : tables) {
      auto& columns = catalog[table.name] = nlohmann::json::object();
      for (const auto& stored : conn->query("SELECT name, \"notnull\" OR pk AS required FROM "
                                            "pragma_table_info(?)",
                                            {table.name})) {
        if (const auto* column = table.column(stored.text("name"))) {
          columns[column->name] = {{"type", column->type},
                                   {"nullable", stored.integer("required") == 0}};
        }
      }
      for (const auto& column : table.columns) {
        if (!columns.contains(column.name)) columns[column.name] = {{"type", column.type}};
      }
    }
    std::cout << catalog.dump(2) << "\n";
    return 0;
  };
  return ok_status();
}
}  // namespace keldrin::services
