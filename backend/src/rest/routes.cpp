#include "rest/routes.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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
#include "settings/settings.h"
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
  bool loading = false;                     // one load at a time
  std::optional<ApiError> last_load_error;  // what the last load met, for those who waited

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

// Loads the catalogue. Loads never overlap: a request that finds one under way waits for
// it and takes what it loaded, so a burst of requests naming unknown tables (each a reason
// to look again) costs the database one load.
// `seen` is the catalogue the caller found wanting (null when there was none): when another
// request has loaded a newer one meanwhile, that one is taken instead of loading again.
awaitable<Expected<std::shared_ptr<const Catalogue>, ApiError>> load_catalogue(
    State& st, const Catalogue* seen) {
  bool waited = false;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(st.mutex);
      if (!st.loading) {
        if (st.catalogue && !st.stale && st.catalogue.get() != seen) co_return st.catalogue;
        if (waited) {
          if (st.catalogue && !st.stale) co_return st.catalogue;
          if (st.last_load_error) co_return *st.last_load_error;
        }
        st.loading = true;
        break;
      }
    }
    waited = true;
    pause.expires_after(std::chrono::milliseconds(10));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  struct Done {
    State& st;
    ~Done() {
      std::lock_guard lock(st.mutex);
      st.loading = false;
    }
  } done{st};
  auto loaded = co_await st.services.db.run([](db::Connection& c) {
    return guarded([&] { return std::make_shared<const Catalogue>(Catalogue::load(c)); });
  });
  std::lock_guard lock(st.mutex);
  if (!loaded) {
    log::warn("rest", "cannot load the catalogue: " + loaded.error().message);
    st.last_load_error = from_db_error(loaded.error(), false);
    co_return *st.last_load_error;
  }
  st.catalogue = *loaded;
  st.stale = false;
  st.last_load_error.reset();
  log::info("rest",
            "catalogue loaded: " + std::to_string((*loaded)->tables.size()) + " tables and views");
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

// Whether a failure says the database's objects changed under the catalogue: a table,
// column or function gone. An operator the types do not have (42883 "operator does not
// exist", from a filter that compares a uuid with a pattern, say) is the request's fault
// and must not cost a reload.
bool catalogue_outdated(const db::Error& error) {
  const std::string& s = error.sqlstate;
  if (s == "42883") return error.message.starts_with("function ");
  return s == "42P01" || s == "42703" || s == "0A000";
}

// Plans against the catalogue; a name it lacks may be new, so look once more in a
// freshly loaded one.
awaitable<Expected<Plan, ApiError>> plan_fresh(State& st, const PlanInput& input) {
  auto catalogue = st.current();
  if (!catalogue) {
    auto loaded = co_await load_catalogue(st, nullptr);
    if (!loaded) co_return loaded.error();
    catalogue = *loaded;
  }
  auto planned = plan(*catalogue, input);
  if (!planned && catalogue_miss(planned.error()) &&
      Clock::now() - catalogue->loaded_at > kReloadInterval) {
    auto loaded = co_await load_catalogue(st, catalogue.get());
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
  const Caller as{caller.role, caller.claims_json(), st.services.settings.rest_statement_timeout};
  auto executed = co_await st.services.db.run([&](db::Connection& c) {
    return guarded([&] { return execute(c, st.statements, as, plan, keep); });
  });
  if (executed) co_return std::move(*executed);
  const auto& error = executed.error();
  if (catalogue_outdated(error)) st.mark_stale();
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
