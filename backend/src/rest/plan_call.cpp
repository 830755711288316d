// POST (or GET) /rest/v1/rpc/<function>: the overload the named arguments fit, called
// with its arguments read from one JSON parameter, and its result shaped by what the
// function returns (nothing, a value, a set of values, a row, a set of rows).
#include <algorithm>
#include <nlohmann/json.hpp>

#include "rest/plan_sql.h"

namespace tessivo::rest::planning {
namespace {

ApiError no_function(std::string_view name, const std::vector<std::string>& keys) {
  std::string args;
  for (const auto& k : keys) args += (args.empty() ? "" : ", ") + k;
  std::string in_message = keys.empty() ? " without parameters" : "(" + args + ")";
  std::string in_details =
      keys.empty() ? std::string(" without parameters")
                   : " with parameter" + std::string(keys.size() > 1 ? "s " : " ") + args;
  return api_error(ErrorKind::no_function, {name, in_message, in_details});
}

// The named arguments: the body's object, or the query's parameters for GET.
Expected<nlohmann::json, ApiError> call_arguments(const PlanInput& in) {
  nlohmann::json args = nlohmann::json::object();
  if (in.get_call) {
    for (const auto& [key, value] : in.query->arguments) args[key] = value;
  } else if (in.body) {
    if (!in.body->is_object()) return api_error(ErrorKind::invalid_body, {"Empty or invalid json"});
    args = *in.body;
  }
  return args;
}

// The one function of that name whose parameters are exactly covered by `keys` (every
// key a parameter, every parameter without a default given).
Expected<const Function*, ApiError> choose_overload(const Catalogue& cat, std::string_view name,
                                                    const std::vector<std::string>& keys) {
  std::vector<const Function*> matches;
  for (const Function* fn : cat.functions(name)) {
    bool all_known = std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
      return std::any_of(fn->params.begin(), fn->params.end(),
                         [&](const auto& p) { return p.name == k; });
    });
    bool all_given = std::all_of(fn->params.begin(), fn->params.end(), [&](const auto& p) {
      return p.has_default || std::find(keys.begin(), keys.end(), p.name) != keys.end();
    });
    if (all_known && all_given) matches.push_back(fn);
  }
  if (matches.empty()) return no_function(name, keys);
  if (matches.size() > 1) return api_error(ErrorKind::ambiguous_function, {name});
  return matches.front();
}

// The FROM source that calls the function: with arguments, they come from one bound
// JSON object read as a record of the parameters' types.
struct CallSource {
  std::string with;    // "WITH pgrst_args AS (…) " or ""
  std::string source;  // "[pgrst_args CROSS JOIN LATERAL ]fn(p := pgrst_args.p, …)"
};

CallSource call_source(Builder& b, const Function& fn, const nlohmann::json& args,
                       const std::vector<std::string>& keys) {
  CallSource out;
  std::string call = fn.ident + "(";
  if (!keys.empty()) {
    std::string body_param =
        b.param(args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::string columns;
    bool first = true;
    for (const auto& p : fn.params) {
      if (std::find(keys.begin(), keys.end(), p.name) == keys.end()) continue;
      columns += (first ? "" : ", ") + p.ident + " " + p.type;
      call += (first ? "" : ", ") + p.ident + " := pgrst_args." + p.ident;
      first = false;
    }
    out.with = "WITH pgrst_args AS (SELECT * FROM json_to_record(" + body_param +
               "::json) AS pgrst_a(" + columns + ")) ";
    out.source = "pgrst_args CROSS JOIN LATERAL ";
  }
  out.source += call + ")";
  return out;
}

// A function that returns one value, or a set of values (capped like a read).
Expected<Plan, ApiError> scalar_call(Builder& b, const Function& fn, const CallSource& call,
                                     const QueryParams& q) {
  if (!q.filters.empty()) {
    return api_error(ErrorKind::undefined_column, {fn.name, q.filters.front().second.field.name});
  }
  Plan plan;
  if (fn.returns == Function::Returns::scalar) {
    plan.shape = Plan::Shape::scalar;
    plan.sql = call.with +
               "SELECT coalesce(to_json(pgrst_v.v)::text, 'null'), 1::bigint, NULL::bigint FROM " +
               call.source + " AS pgrst_v(v)";
    return plan;
  }
  Range range;
  for (const auto& [path, r] : q.ranges) {
    if (path.empty()) range = r;
  }
  std::string limit = limit_sql(b, range, true);
  plan.sql = call.with +
             "SELECT coalesce(json_agg(pgrst_v.v), '[]')::text, count(*), NULL::bigint FROM "
             "(SELECT pgrst_f.v FROM " +
             call.source + " AS pgrst_f(v)" + limit + ") AS pgrst_v";
  return plan;
}

// A function that returns a row or a set of rows: read like a table.
Expected<Plan, ApiError> row_call(const Catalogue& cat, Builder& b, const Function& fn,
                                  const CallSource& call, const PlanInput& in) {
  Node root;
  root.relname = fn.name;
  root.columns = &fn.columns;
  if (auto error = resolve_select(cat, root, in.query->select)) return *error;
  if (auto error = attach(root, *in.query)) return *error;
  bool one = fn.returns == Function::Returns::row;
  auto sql = select_rows(b, root, call.source, in, !one, false);
  if (!sql) return sql.error();
  Plan plan;
  plan.sql = call.with + *sql;
  plan.shape = one ? Plan::Shape::object : Plan::Shape::array;
  return plan;
}

}  // namespace

Expected<Plan, ApiError> plan_call(const Catalogue& cat, const PlanInput& in) {
  auto args = call_arguments(in);
  if (!args) return args.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : args->items()) keys.push_back(key);
  auto fn = choose_overload(cat, in.target, keys);
  if (!fn) return fn.error();

  Builder b;
  CallSource call = call_source(b, **fn, *args, keys);
  Expected<Plan, ApiError> plan = Plan{};
  switch ((*fn)->returns) {
    case Function::Returns::nothing:
      plan->shape = Plan::Shape::nothing;
      plan->sql = call.with + "SELECT 'null'::text, 1::bigint, NULL::bigint FROM " + call.source +
                  " AS pgrst_v";
      break;
    case Function::Returns::scalar:
    case Function::Returns::scalar_set:
      plan = scalar_call(b, **fn, call, *in.query);
      break;
    case Function::Returns::row:
    case Function::Returns::row_set:
      plan = row_call(cat, b, **fn, call, in);
      break;
  }
  if (!plan) return plan;
  plan->read_only = in.get_call;
  plan->params = std::move(b.params);
  return plan;
}

}  // namespace tessivo::rest::planning
