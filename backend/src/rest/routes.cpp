#include "rest/routes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "auth/caller.h"
#include "db/pool.h"
#include "http/query.h"
#include "rest/catalogue.h"
#include "rest/errors.h"
#include "rest/executor.h"
#include "rest/negotiation.h"
#include "rest/plan.h"
#include "rest/query_params.h"
#include "util/log.h"

namespace tessivo::rest {
namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// JSON bodies nested deeper than this are refused before parsing: nothing we serve
// needs them, and PostgreSQL refuses deep nesting as "too complex" (a 500).
constexpr int kMaxBodyDepth = 64;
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

http::Response error_response(const ApiError& error) {
  nlohmann::json body = {{"code", error.code}, {"message", error.message}};
  body["details"] = error.details ? nlohmann::json(*error.details) : nlohmann::json(nullptr);
  body["hint"] = error.hint ? nlohmann::json(*error.hint) : nlohmann::json(nullptr);
  auto response = http::Response::json(error.status, body);
  for (const auto& [name, value] : error.headers) response.headers.set(name, value);
  return response;
}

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

awaitable<Result<std::shared_ptr<const Catalogue>>> load_catalogue(State& st) {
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

bool catalogue_miss(const ApiError& e) {
  return e.code == "PGRST205" || e.code == "PGRST202" || e.code == "PGRST204" ||
         e.code == "PGRST200" || e.code == "42703";
}

ApiError jwt_error(const auth::CallerResult& who, std::string_view authorization) {
  ApiError e;
  e.status = 401;
  std::string_view token = authorization.size() > 7 ? authorization.substr(7) : std::string_view{};
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  switch (who.problem) {
    case auth::JwtStatus::expired:
      e.code = "PGRST303";
      e.message = "JWT expired";
      break;
    case auth::JwtStatus::not_yet_valid:
      e.code = "PGRST303";
      e.message = "JWT not yet valid";
      break;
    case auth::JwtStatus::bad_algorithm:
      e.code = "PGRST301";
      e.message = "Wrong or unsupported encoding algorithm";
      break;
    case auth::JwtStatus::bad_signature:
      e.code = "PGRST301";
      e.message = "JWT cryptographic operation failed";
      break;
    default: {
      e.code = "PGRST301";
      std::size_t parts = token.empty() ? 0 : 1 + std::count(token.begin(), token.end(), '.');
      if (token.empty()) {
        e.message = "Empty JWT is sent in Authorization header";
      } else if (parts != 3) {
        e.message = "Expected 3 parts in JWT; got " + std::to_string(parts);
      } else {
        e.message = "JWT couldn't be decoded";
        if (!who.message.empty()) e.details = who.message;
      }
    }
  }
  e.headers.emplace_back("WWW-Authenticate",
                         "Bearer error=\"invalid_token\", error_description=\"" + e.message + "\"");
  return e;
}

// Maximum nesting of brackets outside strings.
int json_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

Result<nlohmann::json> parse_body(const http::Request& req, bool empty_is_object) {
  if (auto type = req.headers.get("Content-Type")) {
    std::string_view media = type->substr(0, type->find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    if (!media.empty() && !http::iequals(media, "application/json")) {
      ApiError e;
      e.status = 415;
      e.code = "PGRST107";
      e.message = "Content-Type not acceptable: " + std::string(media);
      return e;
    }
  }
  std::string_view body = req.body;
  while (!body.empty() && (body.front() == ' ' || body.front() == '\n' || body.front() == '\r' ||
                           body.front() == '\t')) {
    body.remove_prefix(1);
  }
  if (body.empty()) {
    if (empty_is_object) return nlohmann::json::object();
    return invalid_body("Empty or invalid json");
  }
  if (json_depth(body) > kMaxBodyDepth) return invalid_body("Empty or invalid json");
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return invalid_body("Empty or invalid json");
  return parsed;
}

std::string_view element_of_single_array(std::string_view array) {
  // json_agg writes "[" element "]" with no space outside the element.
  if (array.size() >= 2 && array.front() == '[' && array.back() == ']')
    return array.substr(1, array.size() - 2);
  return array;
}

ApiError singularity(long long rows) {
  ApiError e;
  e.status = 406;
  e.code = "PGRST116";
  e.message = "Cannot coerce the result to a single JSON object";
  e.details = "The result contains " + std::to_string(rows) + " rows";
  return e;
}

http::Response json_body(unsigned status, std::string body, bool single) {
  http::Response r;
  r.status = status;
  r.headers.set("Content-Type", single ? "application/vnd.pgrst.object+json; charset=utf-8"
                                       : "application/json; charset=utf-8");
  r.body = std::move(body);
  return r;
}

std::string content_range(long long offset, long long rows, std::optional<long long> total) {
  std::string of = total ? std::to_string(*total) : "*";
  if (rows <= 0) return "*/" + of;
  return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/" + of;
}

struct Target {
  bool call = false;
  std::string name;
};

Result<Target> parse_target(std::string_view path) {
  constexpr std::string_view kPrefix = "/rest/v1/";
  std::string_view rest =
      path.size() >= kPrefix.size() ? path.substr(kPrefix.size()) : std::string_view{};
  Target t;
  if (rest.starts_with("rpc/")) {
    t.call = true;
    rest.remove_prefix(4);
  }
  ApiError invalid;
  invalid.status = 404;
  invalid.code = "PGRST125";
  invalid.message = "Invalid path specified in request URL";
  if (rest.empty() || rest.find('/') != std::string_view::npos) {
    if (rest.empty() && !t.call) {
      ApiError root;
      root.status = 404;
      root.code = "PGRST126";
      root.message = "Root endpoint metadata is disabled";
      return root;
    }
    return invalid;
  }
  auto name = http::percent_decode(rest, false);
  if (!name || name->empty()) return invalid;
  t.name = std::move(*name);
  return t;
}

awaitable<http::Response> handle(std::shared_ptr<State> st, http::Request& req) {
  auto target = parse_target(req.path);
  if (!target) co_return error_response(target.error());

  const std::string& method = req.method;
  Action action;
  bool get_call = false;
  if (method == "OPTIONS") {
    auto r = http::Response::empty(200);
    r.headers.set("Allow",
                  target->call ? "OPTIONS,GET,HEAD,POST" : "OPTIONS,GET,HEAD,POST,PATCH,DELETE");
    co_return r;
  }
  if (target->call) {
    if (method == "POST") {
      action = Action::call;
    } else if (method == "GET" || method == "HEAD") {
      action = Action::call;
      get_call = true;
    } else {
      ApiError e;
      e.status = 405;
      e.code = "PGRST101";
      e.message = "Cannot use the " + method + " method on RPC";
      co_return error_response(e);
    }
  } else if (method == "GET" || method == "HEAD") {
    action = Action::read;
  } else if (method == "POST") {
    action = Action::insert;
  } else if (method == "PATCH") {
    action = Action::update;
  } else if (method == "DELETE") {
    action = Action::remove;
  } else if (method == "PUT") {
    co_return error_response(not_implemented("PUT (upsert of one row) is not offered"));
  } else {
    ApiError e;
    e.status = 405;
    e.code = "PGRST117";
    e.message = "Unsupported HTTP method: " + method;
    co_return error_response(e);
  }

  // Who is asking: a bad or expired token is refused before anything else runs.
  auto who = auth::resolve_caller(req, st->services.settings);
  if (!who.caller)
    co_return error_response(jwt_error(who, req.headers.get("Authorization").value_or("")));
  const auth::Caller& caller = *who.caller;
  const bool signed_in = caller.role != db::Role::anon;

  for (const char* header : {"Accept-Profile", "Content-Profile"}) {
    if (auto problem = check_profile(req.headers.get(header))) co_return error_response(*problem);
  }
  auto media = parse_accept(req.headers.get("Accept"));
  if (!media) co_return error_response(media.error());
  auto query = parse_query_params(req.query);
  if (!query) co_return error_response(query.error());

  PlanInput input;
  input.action = action;
  input.target = target->name;
  input.query = &*query;
  input.prefer = parse_prefer(req.headers.get("Prefer"));
  input.media = *media;
  input.get_call = get_call;
  std::optional<nlohmann::json> body;
  if (action == Action::insert || action == Action::update ||
      (action == Action::call && !get_call)) {
    auto parsed = parse_body(req, action == Action::call);
    if (!parsed) co_return error_response(parsed.error());
    body = std::move(*parsed);
    input.body = &*body;
  } else if (action == Action::remove) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    input.body = &kEmpty;
  }

  // Plan against the catalogue; a name it lacks may be new, so look once more in a
  // freshly loaded one.
  auto catalogue = st->current();
  if (!catalogue) {
    auto loaded = co_await load_catalogue(*st);
    if (!loaded) co_return error_response(loaded.error());
    catalogue = *loaded;
  }
  auto planned = plan(*catalogue, input);
  if (!planned && catalogue_miss(planned.error()) &&
      Clock::now() - catalogue->loaded_at > kReloadInterval) {
    auto loaded = co_await load_catalogue(*st);
    if (!loaded) co_return error_response(loaded.error());
    catalogue = *loaded;
    planned = plan(*catalogue, input);
  }
  if (!planned) co_return error_response(planned.error());
  const Plan& p = *planned;

  const bool write =
      action == Action::insert || action == Action::update || action == Action::remove;
  const bool single = media->single_object;
  KeepDecision keep;
  if (write && (single || input.prefer.rollback)) {
    // A write that must change exactly one row is undone otherwise, as PostgREST does.
    keep = [single, rollback = input.prefer.rollback](const Outcome& o) {
      return !rollback && (!single || o.rows == 1);
    };
  } else if (input.prefer.rollback) {
    keep = [](const Outcome&) { return false; };
  }
  std::string claims = caller.claims_json();
  auto outcome = co_await st->services.db.run([&](db::Connection& c) {
    return guarded([&] { return execute(c, st->statements, caller.role, claims, p, keep); });
  });
  if (!outcome) {
    const auto& error = outcome.error();
    if (error.sqlstate == "42P01" || error.sqlstate == "42703" || error.sqlstate == "42883" ||
        error.sqlstate == "0A000") {
      st->mark_stale();
    }
    if (error.kind == db::Error::Kind::query && error.sqlstate == "XX000") {
      log::error("rest", req.method + " " + req.path + ": " + error.message);
    }
    co_return error_response(from_db_error(error, signed_in));
  }
  Outcome& o = *outcome;

  // Shape the answer.
  std::int64_t offset = 0;
  for (const auto& [path, range] : query->ranges) {
    if (path.empty() && range.offset) offset = *range.offset;
  }
  http::Response r;
  if (action == Action::call) {
    switch (p.shape) {
      case Plan::Shape::nothing:
        r = http::Response::empty(204);
        break;
      case Plan::Shape::scalar:
        r = json_body(200, std::move(o.body), false);
        break;
      case Plan::Shape::object:
        r = json_body(
            200, o.rows == 0 ? std::string("null") : std::string(element_of_single_array(o.body)),
            single);
        break;
      case Plan::Shape::array:
        if (single) {
          if (o.rows != 1) co_return error_response(singularity(o.rows));
          r = json_body(200, std::string(element_of_single_array(o.body)), true);
        } else {
          r = json_body(200, std::move(o.body), false);
        }
        break;
    }
  } else if (single && (action == Action::read || p.returns_rows)) {
    if (o.rows != 1) co_return error_response(singularity(o.rows));
    r = json_body(action == Action::insert ? 201 : 200,
                  std::string(element_of_single_array(o.body)), true);
  } else if (single && o.rows != 1) {
    co_return error_response(singularity(o.rows));
  } else if (action == Action::read) {
    r = json_body(200, std::move(o.body), false);
    r.headers.set("Content-Range", content_range(offset, o.rows, o.total));
  } else if (p.returns_rows) {
    r = json_body(action == Action::insert ? 201 : 200, std::move(o.body), false);
  } else {
    r = http::Response::empty(action == Action::insert ? 201 : 204);
  }
  if (write) {
    r.headers.set("Content-Range", action == Action::insert
                                       ? std::string("*/*")
                                       : content_range(0, o.rows, std::nullopt));
  }
  if (!input.prefer.applied.empty()) {
    std::string applied;
    for (const auto& a : input.prefer.applied) applied += (applied.empty() ? "" : ", ") + a;
    r.headers.set("Preference-Applied", applied);
  }
  co_return r;
}

}  // namespace

void register_routes(http::Router& router, server::Services& services) {
  auto state = std::make_shared<State>(services);
  router.add("/rest/v1/", [state](http::Request& req) { return handle(state, req); });
}

}  // namespace tessivo::rest
