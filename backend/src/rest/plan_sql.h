// The SQL building blocks every statement kind of the planner shares (rest/plan.h):
// the select tree resolved against the catalogue, filters, order, limits, embedded
// resources as lateral joins, and the row-to-JSON expression. One file per statement
// kind builds on them: plan_read.cpp, plan_write.cpp (insert, update, delete) and
// plan_call.cpp. Internal to the planner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rest/plan.h"

namespace tessivo::rest::planning {

// Bind parameters and table aliases of one statement.
struct Builder {
  std::vector<std::optional<std::string>> params;
  int next_alias = 0;

  std::string param(std::string value) {
    params.emplace_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  std::string alias(char prefix) { return std::string(1, prefix) + std::to_string(++next_alias); }
};

// One key of a row's JSON object.
struct Output {
  const Column* column = nullptr;  // a column, or
  std::size_t child = 0;           // an embedded resource (children[child])
  bool embed = false;
  std::optional<std::string> alias;
};

// A table, view or function result with what the request selects, filters and orders
// at its level, and its embedded resources.
struct Node {
  std::string relname;  // the table or function name, as errors name the relation
  const Table* table = nullptr;
  const std::vector<Column>* columns = nullptr;
  std::string path_name;  // what filter keys call it: its alias, else its name
  std::optional<std::string> key_alias;
  Relationship rel;
  JoinType join = JoinType::left;
  std::vector<Output> outputs;
  std::vector<const Filter*> filters;
  std::vector<const LogicTree*> logic;
  const std::vector<OrderTerm>* order = nullptr;
  Range range;
  std::vector<Node> children;

  const Column* column(std::string_view name) const {
    for (const auto& c : *columns) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
};

Node root_for_table(const Table& table);

// Fills node.outputs and node.children from a select list.
std::optional<ApiError> resolve_select(const Catalogue& cat, Node& node,
                                       const std::vector<SelectItem>& items);
// Hangs the query's filters, logic trees, order and ranges on the nodes they name.
std::optional<ApiError> attach(Node& root, const QueryParams& q);

// The node's filters and logic trees as SQL conditions over `alias`, appended to `out`.
std::optional<ApiError> conditions(Builder& b, const Node& node, const std::string& alias,
                                   std::vector<std::string>& out);
// " WHERE a AND b", or "" without conditions.
std::string where(const std::vector<std::string>& conds);
// " LIMIT $n OFFSET $m"; with `cap`, at most kMaxRows rows whatever was asked.
std::string limit_sql(Builder& b, const Range& range, bool cap);

// SELECT (body, rows, total) over `source AS t0` with the embeds, filters, order and
// limit of the root.
Expected<std::string, ApiError> select_rows(Builder& b, Node& root, const std::string& source,
                                            const PlanInput& in, bool cap, bool count_total);

// The statement kinds (one file each).
Expected<Plan, ApiError> plan_read(const Catalogue& cat, const Table& table, const PlanInput& in);
Expected<Plan, ApiError> plan_insert(const Catalogue& cat, const Table& table, const PlanInput& in);
Expected<Plan, ApiError> plan_update(const Catalogue& cat, const Table& table, const PlanInput& in);
Expected<Plan, ApiError> plan_delete(const Catalogue& cat, const Table& table, const PlanInput& in);
Expected<Plan, ApiError> plan_call(const Catalogue& cat, const PlanInput& in);

}  // namespace tessivo::rest::planning
