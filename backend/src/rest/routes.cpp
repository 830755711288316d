#include "rest/routes.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "auth/caller.h"
#include "db/pool.h"
#include "rest/catalogue.h"
#include "rest/errors.h"
#include "rest/exchange.h"
#include "rest/executor.h"
#include "rest/negotiation.h"
#include "rest/plan.h"
#include "rest/query_params.h"
#include "util/log.h"

namespace tessivo::rest {
namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// A name missing from the catalogue reloads it (a migration may have added it), at
// most this often.
constexpr auto kReloadInterval = std::chrono::seconds(1);

struct State {
  explicit State(server::Services& s) : services(s) {}
  server::Services& services;
  StatementCache statements;
  std::mutex mutex;
  std::shared_ptr<const Catalogue> catalogue;
  bool stale = false;

  std::shared_ptr<const Catalogue> current() {
    std::lock_guard lock(mutex);
    return stale ? nullptr : catalogue;
  }
  void mark_stale() {
    std::lock_guard lock(mutex);
    stale = true;
  }
};

// Work functions hand failures back as db::QueryError only; anything else becomes one.
template <class F>
auto guarded(F&& f) {
  try {
    return f();
  } catch (const db::QueryError&) {
    throw;
  } catch (const std::exception& e) {
    throw db::QueryError(db::Error{db::Error::Kind::query, "XX000", e.what(), "", ""});
  }
}

awaitable<Expected<std::shared_ptr<const Catalogue>, ApiError>> load_catalogue(State& st) {
  auto loaded = co_await st.services.db.run([](db::Connection& c) {
    return guarded([&] { return std::make_shared<const Catalogue>(Catalogue::load(c)); });
  });
  if (!loaded) {
    log::warn("rest", "cannot load the catalogue: " + loaded.error().message);
    co_return from_db_error(loaded.error(), false);
  }
  std::lock_guard lock(st.mutex);
  st.catalogue = *loaded;
  st.stale = false;
  co_return *loaded;
}

// Errors that may only mean the catalogue is older than the database.
bool catalogue_miss(const ApiError& e) {
  switch (e.kind) {
    case ErrorKind::no_table:
    case ErrorKind::no_function:
    case ErrorKind::no_column:
    case ErrorKind::no_relationship:
    case ErrorKind::undefined_column:
      return true;
    default:
      return false;
  }
}

// Plans against the catalogue; a name it lacks may be new, so look once more in a
// freshly loaded one.
awaitable<Expected<Plan, ApiError>> plan_fresh(State& st, const PlanInput& input) {
  auto catalogue = st.current();
  if (!catalogue) {
    auto loaded = co_await load_catalogue(st);
    if (!loaded) co_return loaded.error();
    catalogue = *loaded;
  }
  auto planned = plan(*catalogue, input);
  if (!planned && catalogue_miss(planned.error()) &&
      Clock::now() - catalogue->loaded_at > kReloadInterval) {
    auto loaded = co_await load_catalogue(st);
    if (!loaded) co_return loaded.error();
    planned = plan(**loaded, input);
  }
  co_return planned;
}

// Runs the plan as the caller. A failure that says the database's objects changed under
// the catalogue marks it stale, so the next request reloads it.
awaitable<Expected<Executed, ApiError>> run_plan(State& st, const http::Request& req,
                                                 const auth::Caller& caller, const Plan& plan,
                                                 const KeepDecision& keep) {
  std::string claims = caller.claims_json();
  auto executed = co_await st.services.db.run([&](db::Connection& c) {
    return guarded([&] { return execute(c, st.statements, caller.role, claims, plan, keep); });
  });
  if (executed) co_return std::move(*executed);
  const auto& error = executed.error();
  if (error.sqlstate == "42P01" || error.sqlstate == "42703" || error.sqlstate == "42883" ||
      error.sqlstate == "0A000") {
    st.mark_stale();
  }
  if (error.kind == db::Error::Kind::query && error.sqlstate == "XX000") {
    log::error("rest", req.method + " " + req.path + ": " + error.message);
  }
  co_return from_db_error(error, caller.role != db::Role::anon);
}

awaitable<http::Response> handle(std::shared_ptr<State> st, http::Request& req) {
  auto target = parse_target(req.path);
  if (!target) co_return error_response(target.error());
  if (req.method == "OPTIONS") co_return options_answer(*target);
  auto intent = intent_for(req.method, *target);
  if (!intent) co_return error_response(intent.error());

  // Who is asking: a bad or expired token is refused before anything else runs.
  auto who = auth::resolve_caller(req, st->services.settings);
  if (!who.caller) {
    co_return error_response(jwt_error(who, req.headers.get("Authorization").value_or("")));
  }
  for (const char* header : {"Accept-Profile", "Content-Profile"}) {
    if (auto problem = check_profile(req.headers.get(header))) co_return error_response(*problem);
  }
  auto media = parse_accept(req.headers.get("Accept"));
  if (!media) co_return error_response(media.error());
  auto query = parse_query_params(req.query);
  if (!query) co_return error_response(query.error());

  PlanInput input{
      intent->action, target->name, &*query,         parse_prefer(req.headers.get("Prefer")),
      *media,         nullptr,      intent->get_call};
  static const nlohmann::json kNoBody = nlohmann::json::object();
  std::optional<nlohmann::json> body;
  if (intent->reads_body()) {
    auto parsed = parse_body(req, intent->action == Action::call);
    if (!parsed) co_return error_response(parsed.error());
    body = std::move(*parsed);
    input.body = &*body;
  } else if (intent->action == Action::remove) {
    input.body = &kNoBody;
  }

  auto planned = co_await plan_fresh(*st, input);
  if (!planned) co_return error_response(planned.error());
  auto keep = keep_decision(*intent, media->single_object, input.prefer.rollback);
  auto executed = co_await run_plan(*st, req, *who.caller, *planned, keep);
  if (!executed) co_return error_response(executed.error());
  auto shape = answer_shape(*intent, *planned, *media, *query, input.prefer);
  auto answer = shape_answer(shape, std::move(*executed));
  if (!answer) co_return error_response(answer.error());
  co_return std::move(*answer);
}

}  // namespace

void register_routes(http::Router& router, server::Services& services) {
  auto state = std::make_shared<State>(services);
  router.add("/rest/v1/", [state](http::Request& req) { return handle(state, req); });
}

}  // namespace tessivo::rest
