// The pure steps of one /rest/v1/ request around the planner and the database: which
// table or function the path names, what the method asks of it, the JSON body, the
// refusal of a bad token, and the shaping of the statement's result into the answer
// postgrest-js reads (status, body, Content-Range, Preference-Applied). rest/routes.cpp
// runs them in order; each is tested on its own (exchange_test.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/caller.h"
#include "http/message.h"
#include "rest/errors.h"
#include "rest/executor.h"
#include "rest/plan.h"

namespace tessivo::rest {

// What the path names: a table or view, or a function (rpc/<name>).
struct Target {
  bool call = false;
  std::string name;  // decoded
};
Expected<Target, ApiError> parse_target(std::string_view path);

// The answer to OPTIONS: the methods the target takes.
http::Response options_answer(const Target& target);

// What a method asks of a target.
struct Intent {
  Action action = Action::read;
  bool get_call = false;  // a function called with GET or HEAD: arguments from the query
  // Whether the request carries a JSON body (writes, and calls by POST).
  bool reads_body() const;
};
Expected<Intent, ApiError> intent_for(std::string_view method, const Target& target);

// The request's JSON body. An empty body is an error, or {} where `empty_is_object`
// (a function called without arguments).
Expected<nlohmann::json, ApiError> parse_body(const http::Request& req, bool empty_is_object);

// The refusal of an Authorization header that resolve_caller did not accept.
ApiError jwt_error(const auth::CallerResult& who, std::string_view authorization);

// What shapes the answer besides the statement's result.
struct AnswerShape {
  Action action = Action::read;
  Plan::Shape shape = Plan::Shape::array;
  bool returns_rows = true;
  bool single = false;      // Accept: application/vnd.pgrst.object+json
  std::int64_t offset = 0;  // the top level's offset, for Content-Range
  std::vector<std::string> preferences_applied;
};
AnswerShape answer_shape(const Intent& intent, const Plan& plan, const MediaType& media,
                         const QueryParams& query, const Preferences& prefer);

// Whether a write is kept once its result is known: a write that must change exactly
// one row (single) is undone otherwise, as is everything under Prefer: tx=rollback.
// Null when the commit can go out with the statement.
KeepDecision keep_decision(const Intent& intent, bool single, bool rollback);

// The answer for the statement's result, or the error to answer with instead (a single
// object asked for and not exactly one row).
Expected<http::Response, ApiError> shape_answer(const AnswerShape& shape, Executed executed);

http::Response error_response(const ApiError& error);

}  // namespace tessivo::rest
