// POST (insert), PATCH (update) and DELETE of a table: one function per kind, each
// building the data-changing statement; with return=representation the statement is
// wrapped so the changed rows come back shaped like a read.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "rest/plan_sql.h"

namespace tessivo::rest::planning {
namespace {

// Serialises compactly (indent -1) without forcing ASCII escapes. Invalid UTF-8 inside strings is
// replaced instead of throwing, so any body the JSON parser accepted can be bound as text.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The columns a write names: `columns=` when given, else the body's keys (the same in
// every object of an array).
Expected<std::vector<const Column*>, ApiError> write_columns(const Table& table,
                                                             const PlanInput& in,
                                                             const nlohmann::json& rows) {
  // When columns= is absent and rows is an empty array, names stays empty and the result is an
  // empty column list. Key sets are compared as sets, so a different key order passes but a
  // missing or extra key fails; for example, [{id},{display_name}] is refused.
  std::vector<std::string> names;
  if (in.query->columns) {
    names = *in.query->columns;
  } else if (!rows.empty()) {
    for (const auto& [key, value] : rows.front().items()) names.push_back(key);
    std::set<std::string> first(names.begin(), names.end());
    for (const auto& row : rows) {
      std::set<std::string> keys;
      for (const auto& [key, value] : row.items()) keys.insert(key);
      if (keys != first) return api_error(ErrorKind::invalid_body, {"All object keys must match"});
    }
  }
  std::vector<const Column*> columns;
  for (const auto& name : names) {
    // Each name must be a column of the table. A name repeated in columns= is kept once, at its
    // first position.
    const Column* c = table.column(name);
    if (!c) return api_error(ErrorKind::no_column, {table.name, name});
    if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
  }
  return columns;
}

// Only return=representation makes a write answer with rows; any other preference plans the bare
// statement.
bool wants_rows(const PlanInput& in) {
  return in.prefer.ret == Preferences::Return::representation;
}

// What every write refuses, and the tree of the rows it answers with (its select list
// only with return=representation).
Expected<Node, ApiError> write_tree(const Catalogue& cat, const Table& table, const PlanInput& in) {
  // These refusals are checked before the body, so an upsert or missing=default request fails even
  // when no body was given.
  const QueryParams& q = *in.query;
  if (q.on_conflict) {
    return api_error(ErrorKind::not_implemented, {"upserts (on_conflict) are not offered"});
  }
  if (in.prefer.missing_default) {
    return api_error(ErrorKind::not_implemented, {"missing=default is not offered"});
  }
  if (!in.body) return api_error(ErrorKind::invalid_body, {"Empty or invalid json"});
  // The select list is resolved only when rows will be returned, so otherwise the root has no
  // outputs. Filters, order and ranges are still attached, because update and delete turn the
  // root's filters into their WHERE clause.
  Node root = root_for_table(table);
  if (wants_rows(in)) {
    if (auto error = resolve_select(cat, root, q.select)) return *error;
  }
  if (auto error = attach(root, q)) return *error;
  // Only ranges on the root path (an empty EmbedPath) are refused, and only for updates and
  // deletes. Ranges on embeds stay for shaping the returned rows.
  for (const auto& [path, range] : q.ranges) {
    if (path.empty() && in.action != Action::insert && (range.limit || range.offset)) {
      return api_error(ErrorKind::not_implemented,
                       {"limit and offset on updates and deletes are not offered"});
    }
  }
  return root;
}

// RETURNING only what the answer shows (plus join keys and order columns), so that a
// role with column privileges gets exactly what it may read.
std::string returning_list(const Table& table, const Node& root) {
  // Collects the root's non-embed output columns, each embed's parent-side join columns and the
  // order fields. It then walks table.columns, so the list follows table order and names each
  // column once even if several sources need it.
  std::set<std::string> needed;
  for (const auto& out : root.outputs) {
    if (!out.embed) needed.insert(out.column->name);
  }
  for (const auto& child : root.children)
    needed.insert(child.rel.parent_columns.begin(), child.rel.parent_columns.end());
  if (root.order) {
    for (const auto& term : *root.order) needed.insert(term.field.name);
  }
  std::string returning;
  for (const auto& c : table.columns) {
    if (needed.count(c.name))
      returning += (returning.empty() ? "" : ", ") + std::string("pgrst_target.") + c.ident;
  }
  // When no column is needed, a constant column keeps the RETURNING list non-empty so the CTE
  // stays valid SQL.
  return returning.empty() ? "1 AS pgrst_one" : returning;
}

// The plan of a data-changing statement: bare with return=minimal, else wrapped so that
// the changed rows come back as a read's answer.
Expected<Plan, ApiError> finish_write(const Table& table, Node& root, Builder& b,
                                      std::string mutation, const PlanInput& in) {
  // With return=minimal the plan is the bare statement with its parameters and no rows; the select
  // tree is not used.
  Plan plan;
  if (!wants_rows(in)) {
    plan.sql = std::move(mutation);
    plan.params = std::move(b.params);
    plan.returns_rows = false;
    return plan;
  }
  std::string returning = returning_list(table, root);
  // The mutation's WHERE already applied the root filters. Clearing them and the root range stops
  // select_rows from filtering or limiting the changed rows a second time; embedded children keep
  // their own filters.
  root.filters.clear();
  root.logic.clear();
  root.range = Range{};
  // cap=false, so every changed row is answered, not at most kMaxRows, and no total is counted.
  // select_rows appends to the same Builder, so its parameters are numbered after the mutation's.
  auto select = select_rows(b, root, "pgrst_mutation", in, false, false);
  if (!select) return select.error();
  // The data-changing statement becomes the CTE pgrst_mutation, which is the source that
  // select_rows reads as t0.
  plan.sql = "WITH pgrst_mutation AS (" + mutation + " RETURNING " + returning + ") " + *select;
  plan.params = std::move(b.params);
  return plan;
}

}  // namespace

Expected<Plan, ApiError> plan_insert(const Catalogue& cat, const Table& table,
                                     const PlanInput& in) {
  // A single object is wrapped into a one-element array, so one json_populate_recordset statement
  // serves both shapes. Every element must be an object.
  auto root = write_tree(cat, table, in);
  if (!root) return root.error();
  const nlohmann::json& body = *in.body;
  nlohmann::json rows = body.is_array() ? body : nlohmann::json::array({body});
  for (const auto& row : rows) {
    if (!row.is_object()) return api_error(ErrorKind::invalid_body, {"Empty or invalid json"});
  }
  auto columns = write_columns(table, in, rows);
  if (!columns) return columns.error();
  Builder b;
  // The whole body is bound as one text parameter. Only the listed columns are inserted, so
  // columns the body lacks take their table defaults. With no columns, the INSERT has no column
  // list and the SELECT no expressions.
  std::string body_param = b.param(dump(rows));
  std::string list, values;
  for (const Column* c : *columns) {
    list += (list.empty() ? "" : ", ") + c->ident;
    values += (values.empty() ? "" : ", ") + std::string("pgrst_body.") + c->ident;
  }
  std::string mutation = "INSERT INTO " + table.ident + " AS pgrst_target" +
                         (list.empty() ? "" : " (" + list + ")") + " SELECT " + values +
                         " FROM json_populate_recordset(NULL::" + table.ident + ", " + body_param +
                         "::json) AS pgrst_body";
  return finish_write(table, *root, b, std::move(mutation), in);
}

Expected<Plan, ApiError> plan_update(const Catalogue& cat, const Table& table,
                                     const PlanInput& in) {
  auto root = write_tree(cat, table, in);
  if (!root) return root.error();
  const nlohmann::json& body = *in.body;
  // An update takes exactly one object, and its keys are checked like a one-row insert.
  if (!body.is_object()) return api_error(ErrorKind::invalid_body, {"Empty or invalid json"});
  auto columns = write_columns(table, in, nlohmann::json::array({body}));
  if (!columns) return columns.error();
  Builder b;
  std::vector<std::string> conds;
  // The conditions are built before the body parameter, so filter values take the first numbers
  // and the body the last.
  if (auto error = conditions(b, *root, "pgrst_target", conds)) return *error;
  // The filters were parsed and bound into b, but this plan carries no parameters and never
  // touches the table. With rows it answers the same three columns a read does (body, rows,
  // total): an empty array, zero and no total.
  if (columns->empty()) {
    // Nothing to change: answer as PostgREST does, with no rows.
    Plan plan;
    plan.returns_rows = wants_rows(in);
    plan.sql = plan.returns_rows ? "SELECT '[]'::text, 0::bigint, NULL::bigint" : "SELECT";
    return plan;
  }
  std::string body_param = b.param(dump(body));
  std::string set;
  for (const Column* c : *columns) {
    set += (set.empty() ? "" : ", ") + c->ident + " = pgrst_body." + c->ident;
  }
  // Each SET assigns from the one-row record built from the body. Without filters, where() adds
  // nothing and the statement updates every row of the table.
  std::string mutation = "UPDATE " + table.ident + " AS pgrst_target SET " + set +
                         " FROM json_populate_record(NULL::" + table.ident + ", " + body_param +
                         "::json) AS pgrst_body" + where(conds);
  return finish_write(table, *root, b, std::move(mutation), in);
}

Expected<Plan, ApiError> plan_delete(const Catalogue& cat, const Table& table,
                                     const PlanInput& in) {
  auto root = write_tree(cat, table, in);
  if (!root) return root.error();
  Builder b;
  std::vector<std::string> conds;
  if (auto error = conditions(b, *root, "pgrst_target", conds)) return *error;
  // Without filters, where() adds nothing and every row of the table is deleted.
  std::string mutation = "DELETE FROM " + table.ident + " AS pgrst_target" + where(conds);
  return finish_write(table, *root, b, std::move(mutation), in);
}

}  // namespace tessivo::rest::planning
