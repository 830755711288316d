/*
 * Turns one /rest/v1/ request into the pieces the route needs, and the executed statement's result
 * back into an HTTP answer. parse_target and intent_for settle what is addressed and what is asked
 * of it, while parse_body and jwt_error handle the JSON body and a refused token. answer_shape
 * gathers the facts that shape the reply. keep_decision tells the executor whether it can pipeline
 * the COMMIT or must first see the outcome. shape_answer hands off to call_answer or rows_answer,
 * then adds the Content-Range and Preference-Applied headers; error_response renders any ApiError
 * as JSON.
 */
#include "rest/exchange.h"

#include <algorithm>

#include "http/query.h"
#include "util/json.h"

namespace tessivo::rest {
namespace {

// Drops the outer brackets so a one-element array yields its element, e.g. "[{\"a\":1}]" gives
// "{\"a\":1}". Text not framed by brackets comes back unchanged.
std::string_view element_of_single_array(std::string_view array) {
  // json_agg writes "[" element "]" with no space outside the element.
  if (array.size() >= 2 && array.front() == '[' && array.back() == ']')
    return array.substr(1, array.size() - 2);
  return array;
}

// `single` confirms the PostgREST object media type to a client that asked for one object;
// everything else is plain JSON.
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

// Only these three actions count as writes. Only writes get a keep decision and a Content-Range on
// their answer.
bool is_write(Action action) {
  return action == Action::insert || action == Action::update || action == Action::remove;
}

// A function's result: nothing, a value, one row (or null), or rows.
Expected<http::Response, ApiError> call_answer(const AnswerShape& shape, Executed& e) {
  // A void function answers 204 with no body; a scalar's JSON text passes through as it is.
  switch (shape.shape) {
    case Plan::Shape::nothing:
      return http::Response::empty(204);
    case Plan::Shape::scalar:
      return json_body(200, std::move(e.body), false);
    // An object-shaped function that returned no row answers the literal null, not an error, under
    // either media type.
    case Plan::Shape::object:
      return json_body(
          200, e.rows == 0 ? std::string("null") : std::string(element_of_single_array(e.body)),
          shape.single);
    case Plan::Shape::array:
      break;
  }
  // For the array shape, only an Accept of a single object needs exactly one row; [1,2] with 2
  // rows is refused as PGRST116 with the count.
  if (!shape.single) return json_body(200, std::move(e.body), false);
  if (e.rows != 1) return api_error(ErrorKind::unsupported_single, {std::to_string(e.rows)});
  return json_body(200, std::string(element_of_single_array(e.body)), true);
}

// A read's or a write's rows (or a write's empty answer).
Expected<http::Response, ApiError> rows_answer(const AnswerShape& shape, Executed& e) {
  // A successful insert answers 201; every other action answers 200.
  const unsigned ok = shape.action == Action::insert ? 201 : 200;
  // The one-row rule applies to every action, before the body is considered: a delete under single
  // that changed 2 rows is refused even though it returns no rows.
  if (shape.single && e.rows != 1) {
    return api_error(ErrorKind::unsupported_single, {std::to_string(e.rows)});
  }
  // A write under single that does not return rows falls through to the empty answer below.
  if (shape.single && (shape.action == Action::read || shape.returns_rows)) {
    return json_body(ok, std::string(element_of_single_array(e.body)), true);
  }
  // Reads always carry Content-Range, built from the top-level offset and the exact total when one
  // was counted.
  if (shape.action == Action::read) {
    auto r = json_body(200, std::move(e.body), false);
    r.headers.set("Content-Range", content_range(shape.offset, e.rows, e.total));
    return r;
  }
  if (shape.returns_rows) return json_body(ok, std::move(e.body), false);
  // A write that returns no representation has no body: 201 for an insert, 204 for an update or
  // delete.
  return http::Response::empty(shape.action == Action::insert ? 201 : 204);
}

}  // namespace

Expected<Target, ApiError> parse_target(std::string_view path) {
  constexpr std::string_view kPrefix = "/rest/v1/";
  std::string_view rest =
      path.size() >= kPrefix.size() ? path.substr(kPrefix.size()) : std::string_view{};
  Target t;
  // An "rpc/" prefix marks a function call; the rest of the path is the function's name.
  if (rest.starts_with("rpc/")) {
    t.call = true;
    rest.remove_prefix(4);
  }
  // The bare root is its own error (PGRST126), while an empty "rpc/" and any deeper path such as
  // "messages/1" are invalid paths (PGRST125).
  if (rest.empty() && !t.call) return api_error(ErrorKind::root_disabled);
  if (rest.empty() || rest.find('/') != std::string_view::npos) {
    return api_error(ErrorKind::invalid_path);
  }
  // Decoding happens after the slash check, so an encoded slash stays inside the name. The tests
  // expect "bad%zz" and "bad%00name" to be refused here.
  auto name = http::percent_decode(rest, false);
  if (!name || name->empty()) return api_error(ErrorKind::invalid_path);
  t.name = std::move(*name);
  return t;
}

// Functions are not offered PATCH or DELETE, which matches intent_for refusing them.
http::Response options_answer(const Target& target) {
  auto r = http::Response::empty(200);
  r.headers.set("Allow",
                target.call ? "OPTIONS,GET,HEAD,POST" : "OPTIONS,GET,HEAD,POST,PATCH,DELETE");
  return r;
}

// A function called by GET or HEAD takes its arguments from the query, so it reads no body.
bool Intent::reads_body() const {
  return action == Action::insert || action == Action::update ||
         (action == Action::call && !get_call);
}

// HEAD is treated as GET. PUT gets its own not-implemented refusal (400, PGRST127) rather than the
// 405 of an unknown method.
Expected<Intent, ApiError> intent_for(std::string_view method, const Target& target) {
  const bool read = method == "GET" || method == "HEAD";
  if (target.call) {
    if (method == "POST") return Intent{Action::call, false};
    if (read) return Intent{Action::call, true};
    return api_error(ErrorKind::rpc_method, {method});
  }
  if (read) return Intent{Action::read};
  if (method == "POST") return Intent{Action::insert};
  if (method == "PATCH") return Intent{Action::update};
  if (method == "DELETE") return Intent{Action::remove};
  if (method == "PUT") {
    return api_error(ErrorKind::not_implemented, {"PUT (upsert of one row) is not offered"});
  }
  return api_error(ErrorKind::unsupported_method, {method});
}

Expected<nlohmann::json, ApiError> parse_body(const http::Request& req, bool empty_is_object) {
  // An absent Content-Type is accepted. Otherwise parameters after ';' and trailing spaces are
  // dropped and the rest is compared case-insensitively, so "Application/JSON; charset=utf-8"
  // passes; an empty media type also passes.
  if (auto type = req.headers.get("Content-Type")) {
    std::string_view media = type->substr(0, type->find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    if (!media.empty() && !http::iequals(media, "application/json")) {
      return api_error(ErrorKind::unsupported_body_type, {media});
    }
  }
  // Leading whitespace is skipped, so a body of only blanks and newlines counts as empty.
  std::string_view body = req.body;
  while (!body.empty() && (body.front() == ' ' || body.front() == '\n' || body.front() == '\r' ||
                           body.front() == '\t')) {
    body.remove_prefix(1);
  }
  if (body.empty()) {
    if (empty_is_object) return nlohmann::json::object();
    return api_error(ErrorKind::invalid_body, {"Empty or invalid json"});
  }
  // Too deep is refused like malformed: nothing we serve needs it, and PostgreSQL would
  // refuse deep nesting as "too complex" (a 500).
  auto parsed = parse_json(body);
  if (!parsed) return api_error(ErrorKind::invalid_body, {"Empty or invalid json"});
  return std::move(*parsed);
}

ApiError jwt_error(const auth::CallerResult& who, std::string_view authorization) {
  // The resolver's specific verdicts map straight to their errors; for any other problem, the
  // header itself is inspected to pick PostgREST's wording.
  switch (who.problem) {
    case auth::JwtStatus::expired:
      return api_error(ErrorKind::jwt_expired);
    case auth::JwtStatus::not_yet_valid:
      return api_error(ErrorKind::jwt_not_yet_valid);
    case auth::JwtStatus::bad_algorithm:
      return api_error(ErrorKind::jwt_bad_algorithm);
    case auth::JwtStatus::bad_signature:
      return api_error(ErrorKind::jwt_bad_signature);
    default:
      break;
  }
  // Skips seven characters, the length of "Bearer ". "Bearer " alone is not longer than 7 and so
  // yields the empty-token error, while "Bearer a.b" yields "a.b", which has 2 parts.
  std::string_view token = authorization.size() > 7 ? authorization.substr(7) : std::string_view{};
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  if (token.empty()) return api_error(ErrorKind::jwt_empty);
  std::size_t parts = 1 + std::count(token.begin(), token.end(), '.');
  if (parts != 3) return api_error(ErrorKind::jwt_parts, {std::to_string(parts)});
  // Three parts that still failed: the resolver's message becomes the details, and these are left
  // out when that message is empty.
  return api_error(ErrorKind::jwt_undecodable, {who.message});
}

AnswerShape answer_shape(const Intent& intent, const Plan& plan, const MediaType& media,
                         const QueryParams& query, const Preferences& prefer) {
  AnswerShape shape;
  shape.action = intent.action;
  shape.shape = plan.shape;
  shape.returns_rows = plan.returns_rows;
  shape.single = media.single_object;
  // Only the range with an empty path, the top level, sets the offset; ranges on embedded
  // resources do not affect Content-Range.
  for (const auto& [path, range] : query.ranges) {
    if (path.empty() && range.offset) shape.offset = *range.offset;
  }
  shape.preferences_applied = prefer.applied;
  return shape;
}

KeepDecision keep_decision(const Intent& intent, bool single, bool rollback) {
  // Under rollback nothing is kept. Otherwise single keeps only exactly one row, so a single
  // update that changed 2 rows is undone.
  if (is_write(intent.action) && (single || rollback)) {
    return [single, rollback](const Executed& e) { return !rollback && (!single || e.rows == 1); };
  }
  // A read under tx=rollback still gets a decision, one that always discards.
  if (rollback) return [](const Executed&) { return false; };
  // An empty function tells the executor to queue COMMIT in the same pipeline.
  return {};
}

Expected<http::Response, ApiError> shape_answer(const AnswerShape& shape, Executed executed) {
  auto answer =
      shape.action == Action::call ? call_answer(shape, executed) : rows_answer(shape, executed);
  if (!answer) return answer;
  if (is_write(shape.action)) {
    answer->headers.set("Content-Range", shape.action == Action::insert
                                             ? std::string("*/*")
                                             : content_range(0, executed.rows, std::nullopt));
  }
  if (!shape.preferences_applied.empty()) {
    // Joins the applied preferences in order, separated by ", ".
    std::string applied;
    for (const auto& a : shape.preferences_applied) {
      applied += (applied.empty() ? "" : ", ") + a;
    }
    answer->headers.set("Preference-Applied", applied);
  }
  return answer;
}

http::Response error_response(const ApiError& error) {
  // details and hint are always present as keys, and are null when the error has none; headers the
  // error carries, such as jwt_error's Bearer challenge, are copied onto the response.
  nlohmann::json body = {{"code", error.code}, {"message", error.message}};
  body["details"] = error.details ? nlohmann::json(*error.details) : nlohmann::json(nullptr);
  body["hint"] = error.hint ? nlohmann::json(*error.hint) : nlohmann::json(nullptr);
  auto response = http::Response::json(error.status, body);
  for (const auto& [name, value] : error.headers) response.headers.set(name, value);
  return response;
}

}  // namespace tessivo::rest
