#include "rest/plan.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace tessivo::rest {
namespace {

// json_build_object takes at most 100 arguments: 50 key/value pairs per call.
constexpr std::size_t kPairsPerObject = 50;

struct Builder {
  std::vector<std::optional<std::string>> params;
  int next_alias = 0;

  std::string param(std::string value) {
    params.emplace_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  std::string alias(char prefix) { return std::string(1, prefix) + std::to_string(++next_alias); }
};

struct Output {
  const Column* column = nullptr;  // a column, or
  std::size_t child = 0;           // an embedded resource (children[child])
  bool embed = false;
  std::optional<std::string> alias;
};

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

ApiError no_relationship(std::string_view parent, std::string_view child,
                         const std::optional<std::string>& hint) {
  ApiError e;
  e.status = 400;
  e.code = "PGRST200";
  e.message = "Could not find a relationship between '" + std::string(parent) + "' and '" +
              std::string(child) + "' in the schema cache";
  e.details = "Searched for a foreign key relationship between '" + std::string(parent) +
              "' and '" + std::string(child) +
              (hint ? "' using the hint '" + *hint : std::string()) +
              "' in the schema 'public', but no matches were found.";
  return e;
}

ApiError ambiguous_relationship(std::string_view parent, std::string_view child,
                                const std::vector<Relationship>& rels) {
  ApiError e;
  e.status = 300;
  e.code = "PGRST201";
  e.message = "Could not embed because more than one relationship was found for '" +
              std::string(parent) + "' and '" + std::string(child) + "'";
  std::string options;
  for (const auto& r : rels) {
    options += (options.empty() ? "'" : ", '") + std::string(child) + "!" + r.constraint + "'";
  }
  e.details = "Relationships found: " + options;
  e.hint = "Try changing '" + std::string(child) + "' to one of the following: " + options +
           ". Find the desired relationship in the 'details' key.";
  return e;
}

std::optional<ApiError> resolve_select(const Catalogue& cat, Node& node,
                                       const std::vector<SelectItem>& items) {
  for (const auto& item : items) {
    switch (item.kind) {
      case SelectItem::Kind::star:
        for (const auto& c : *node.columns)
          node.outputs.push_back(Output{&c, 0, false, std::nullopt});
        break;
      case SelectItem::Kind::column: {
        if (item.json_path) return not_implemented("JSON paths in select are not offered");
        if (item.cast) return not_implemented("casts in select are not offered");
        const Column* c = node.column(item.name);
        if (!c) return undefined_column(node.relname, item.name);
        node.outputs.push_back(Output{c, 0, false, item.alias});
        break;
      }
      case SelectItem::Kind::spread:
        return not_implemented("spread embeddings are not offered");
      case SelectItem::Kind::relation: {
        const Table* target = cat.table(item.name);
        if (!node.table || !target) return no_relationship(node.relname, item.name, item.hint);
        auto rels = cat.relationships(*node.table, *target, item.hint);
        if (rels.empty()) return no_relationship(node.relname, item.name, item.hint);
        if (rels.size() > 1) return ambiguous_relationship(node.relname, item.name, rels);
        Node child;
        child.relname = target->name;
        child.table = target;
        child.columns = &target->columns;
        child.path_name = item.alias.value_or(item.name);
        child.key_alias = item.alias;
        child.rel = rels.front();
        child.join = item.join.value_or(JoinType::left);
        if (auto error = resolve_select(cat, child, item.children)) return error;
        node.children.push_back(std::move(child));
        node.outputs.push_back(Output{nullptr, node.children.size() - 1, true, std::nullopt});
        break;
      }
    }
  }
  return std::nullopt;
}

ApiError not_embedded(std::string_view name) {
  ApiError e;
  e.status = 400;
  e.code = "PGRST108";
  e.message = "'" + std::string(name) + "' is not an embedded resource in this request";
  e.hint = "Verify that '" + std::string(name) + "' is included in the 'select' query parameter.";
  return e;
}

Result<Node*> find_node(Node& root, const EmbedPath& path) {
  Node* node = &root;
  for (const auto& name : path) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const Node& c) { return c.path_name == name; });
    if (it == node->children.end()) return not_embedded(name);
    node = &*it;
  }
  return node;
}

std::optional<ApiError> attach(Node& root, const QueryParams& q) {
  for (const auto& [path, filter] : q.filters) {
    auto node = find_node(root, path);
    if (!node) return node.error();
    (*node)->filters.push_back(&filter);
  }
  for (const auto& [path, tree] : q.logic) {
    auto node = find_node(root, path);
    if (!node) return node.error();
    (*node)->logic.push_back(&tree);
  }
  for (const auto& [path, terms] : q.order) {
    auto node = find_node(root, path);
    if (!node) return node.error();
    (*node)->order = &terms;
  }
  for (const auto& [path, range] : q.ranges) {
    auto node = find_node(root, path);
    if (!node) return node.error();
    (*node)->range = range;
  }
  return std::nullopt;
}

// A PostgreSQL array literal of text elements, for `= any($n)`.
std::string array_literal(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

Result<std::string> filter_sql(Builder& b, const Node& node, const std::string& alias,
                               const Filter& f) {
  if (f.field.json_path) return not_implemented("JSON paths in filters are not offered");
  const Column* c = node.column(f.field.name);
  if (!c) return undefined_column(node.relname, f.field.name);
  std::string col = alias + "." + c->ident;
  std::string expr;
  auto binary = [&](const char* op) { expr = col + " " + op + " " + b.param(f.value); };
  switch (f.op) {
    case Operator::eq:
      binary("=");
      break;
    case Operator::neq:
      binary("<>");
      break;
    case Operator::gt:
      binary(">");
      break;
    case Operator::gte:
      binary(">=");
      break;
    case Operator::lt:
      binary("<");
      break;
    case Operator::lte:
      binary("<=");
      break;
    case Operator::match:
      binary("~");
      break;
    case Operator::imatch:
      binary("~*");
      break;
    case Operator::isdistinct:
      binary("IS DISTINCT FROM");
      break;
    case Operator::like:
    case Operator::ilike: {
      // PostgREST lets `*` stand for `%`, which URLs mangle.
      std::string pattern = f.value;
      std::replace(pattern.begin(), pattern.end(), '*', '%');
      expr = col + (f.op == Operator::like ? " LIKE " : " ILIKE ") + b.param(std::move(pattern));
      break;
    }
    case Operator::is:
      switch (f.trilean) {
        case Trilean::null:
          expr = col + " IS NULL";
          break;
        case Trilean::unknown:
          expr = col + " IS UNKNOWN";
          break;
        case Trilean::true_:
          expr = col + " IS TRUE";
          break;
        case Trilean::false_:
          expr = col + " IS FALSE";
          break;
      }
      break;
    case Operator::in:
      expr = col + " = ANY(" + b.param(array_literal(f.list)) + ")";
      break;
    default:
      return not_implemented("this filter operator is not offered");
  }
  return f.negated ? "NOT (" + expr + ")" : expr;
}

Result<std::string> logic_sql(Builder& b, const Node& node, const std::string& alias,
                              const LogicTree& tree) {
  std::string out;
  for (const auto& child : tree.children) {
    Result<std::string> part = child.filter ? filter_sql(b, node, alias, *child.filter)
                                            : logic_sql(b, node, alias, child.tree.front());
    if (!part) return part;
    if (!out.empty()) out += tree.is_and ? " AND " : " OR ";
    out += *part;
  }
  out = "(" + out + ")";
  return tree.negated ? "NOT " + out : out;
}

std::optional<ApiError> conditions(Builder& b, const Node& node, const std::string& alias,
                                   std::vector<std::string>& out) {
  for (const Filter* f : node.filters) {
    auto sql = filter_sql(b, node, alias, *f);
    if (!sql) return sql.error();
    out.push_back(std::move(*sql));
  }
  for (const LogicTree* t : node.logic) {
    auto sql = logic_sql(b, node, alias, *t);
    if (!sql) return sql.error();
    out.push_back(std::move(*sql));
  }
  return std::nullopt;
}

std::string where(const std::vector<std::string>& conds) {
  if (conds.empty()) return {};
  std::string out = " WHERE ";
  for (std::size_t i = 0; i < conds.size(); ++i) out += (i ? " AND " : "") + conds[i];
  return out;
}

Result<std::string> order_sql(const Node& node, const std::string& alias) {
  if (!node.order) return std::string{};
  std::string out;
  for (const auto& term : *node.order) {
    if (term.relation) return not_implemented("ordering by an embedded resource is not offered");
    if (term.field.json_path) return not_implemented("JSON paths in order are not offered");
    const Column* c = node.column(term.field.name);
    if (!c) return undefined_column(node.relname, term.field.name);
    out += out.empty() ? " ORDER BY " : ", ";
    out += alias + "." + c->ident + (term.descending ? " DESC" : " ASC");
    if (term.nulls_first) out += *term.nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }
  return out;
}

std::string limit_sql(Builder& b, const Range& range, bool cap) {
  std::string out;
  std::optional<std::int64_t> limit = range.limit;
  if (cap) limit = std::min(limit.value_or(kMaxRows), kMaxRows);
  if (limit) out += " LIMIT " + b.param(std::to_string(*limit));
  if (range.offset) out += " OFFSET " + b.param(std::to_string(*range.offset));
  return out;
}

struct Join {
  std::string sql;    // " LEFT JOIN LATERAL (…) AS eN ON true"
  std::string value;  // "eN.j"
  bool inner = false;
};

std::string row_expression(Builder& b, const Node& node, const std::string& alias,
                           const std::vector<Join>& joins) {
  std::vector<std::string> pairs;
  for (const auto& out : node.outputs) {
    std::string key;
    std::string value;
    if (out.embed) {
      const Node& child = node.children[out.child];
      key = child.key_alias ? b.param(*child.key_alias) + "::text" : sql_literal(child.relname);
      value = joins[out.child].value;
    } else {
      key = out.alias ? b.param(*out.alias) + "::text" : out.column->literal;
      value = alias + "." + out.column->ident;
    }
    pairs.push_back(key + ", " + value);
  }
  auto object = [&](std::size_t from, std::size_t to) {
    std::string s = "json_build_object(";
    for (std::size_t i = from; i < to; ++i) s += (i > from ? ", " : "") + pairs[i];
    return s + ")";
  };
  if (pairs.size() <= kPairsPerObject) return object(0, pairs.size());
  // Wider rows are joined as jsonb, which orders keys its own way.
  std::string s = "(";
  for (std::size_t i = 0; i < pairs.size(); i += kPairsPerObject) {
    s += (i ? " || " : "") + object(i, std::min(pairs.size(), i + kPairsPerObject)) + "::jsonb";
  }
  return s + ")::json";
}

Result<std::vector<Join>> child_joins(Builder& b, const Node& node, const std::string& alias);

// One embedded resource as a lateral subquery joined to its parent's row: an object
// (or null) for a to-one relationship, an array for a to-many one. `!inner` drops
// parent rows without a match, which is how filters on embedded columns narrow the
// parent (`messages!inner(…)&messages.deleted_at=is.null`).
Result<Join> embed(Builder& b, const Node& parent, const Node& child,
                   const std::string& parent_alias) {
  std::string alias = b.alias('t');
  std::string lateral = b.alias('e');
  auto joins = child_joins(b, child, alias);
  if (!joins) return joins.error();
  std::vector<std::string> conds;
  for (std::size_t i = 0; i < child.rel.target_columns.size(); ++i) {
    const Column* tc = child.table->column(child.rel.target_columns[i]);
    const Column* pc = parent.table->column(child.rel.parent_columns[i]);
    if (!tc || !pc) return no_relationship(parent.relname, child.relname, std::nullopt);
    conds.push_back(alias + "." + tc->ident + " = " + parent_alias + "." + pc->ident);
  }
  if (auto error = conditions(b, child, alias, conds)) return *error;
  std::string from = child.table->ident + " AS " + alias;
  for (const auto& j : *joins) from += j.sql;
  std::string row = row_expression(b, child, alias, *joins);
  bool inner = child.join == JoinType::inner;
  std::string sub;
  if (child.rel.to_one) {
    sub = "SELECT " + row + " AS j FROM " + from + where(conds);
  } else {
    auto order = order_sql(child, alias);
    if (!order) return order.error();
    std::string limit = limit_sql(b, child.range, false);
    sub = "SELECT coalesce(json_agg(pgrst_s.j), '[]') AS j FROM (SELECT " + row + " AS j FROM " +
          from + where(conds) + *order + limit + ") AS pgrst_s" +
          (inner ? " HAVING count(*) > 0" : "");
  }
  Join join;
  join.sql = std::string(inner ? " INNER" : " LEFT") + " JOIN LATERAL (" + sub + ") AS " + lateral +
             " ON true";
  join.value = lateral + ".j";
  join.inner = inner;
  return join;
}

Result<std::vector<Join>> child_joins(Builder& b, const Node& node, const std::string& alias) {
  std::vector<Join> joins;
  for (const auto& child : node.children) {
    auto join = embed(b, node, child, alias);
    if (!join) return join.error();
    joins.push_back(std::move(*join));
  }
  return joins;
}

Node root_for_table(const Table& table) {
  Node root;
  root.relname = table.name;
  root.table = &table;
  root.columns = &table.columns;
  return root;
}

// SELECT (body, rows, total) over `source AS t0` with the embeds, filters, order and
// limit of the root.
Result<std::string> select_rows(Builder& b, Node& root, const std::string& source,
                                const PlanInput& in, bool cap, bool count_total) {
  auto joins = child_joins(b, root, "t0");
  if (!joins) return joins.error();
  std::vector<std::string> conds;
  if (auto error = conditions(b, root, "t0", conds)) return *error;
  auto order = order_sql(root, "t0");
  if (!order) return order.error();
  std::string limit = limit_sql(b, root.range, cap);
  std::string row = row_expression(b, root, "t0", *joins);
  if (in.media.strip_nulls) row = "json_strip_nulls(" + row + ")";
  std::string from = source + " AS t0";
  std::string count_from = from;
  for (const auto& j : *joins) {
    from += j.sql;
    if (j.inner) count_from += j.sql;
  }
  std::string total = count_total ? "(SELECT count(*) FROM " + count_from + where(conds) + ")"
                                  : std::string("NULL::bigint");
  return "SELECT coalesce(json_agg(pgrst_r.j), '[]')::text, count(*), " + total + " FROM (SELECT " +
         row + " AS j FROM " + from + where(conds) + *order + limit + ") AS pgrst_r";
}

ApiError table_not_found(std::string_view name) {
  ApiError e;
  e.status = 404;
  e.code = "PGRST205";
  e.message = "Could not find the table 'public." + std::string(name) + "' in the schema cache";
  return e;
}

ApiError column_not_found(std::string_view table, std::string_view column) {
  ApiError e;
  e.status = 400;
  e.code = "PGRST204";
  e.message = "Could not find the '" + std::string(column) + "' column of '" + std::string(table) +
              "' in the schema cache";
  return e;
}

Result<Plan> plan_read(const Catalogue& cat, const Table& table, const PlanInput& in) {
  Node root = root_for_table(table);
  if (auto error = resolve_select(cat, root, in.query->select)) return *error;
  if (auto error = attach(root, *in.query)) return *error;
  Builder b;
  auto sql = select_rows(b, root, table.ident, in, true, in.prefer.count);
  if (!sql) return sql.error();
  Plan plan;
  plan.sql = std::move(*sql);
  plan.params = std::move(b.params);
  plan.read_only = true;
  return plan;
}

// The columns a write names: `columns=` when given, else the body's keys (the same in
// every object of an array).
Result<std::vector<const Column*>> write_columns(const Table& table, const PlanInput& in,
                                                 const nlohmann::json& rows) {
  std::vector<std::string> names;
  if (in.query->columns) {
    names = *in.query->columns;
  } else if (!rows.empty()) {
    for (const auto& [key, value] : rows.front().items()) names.push_back(key);
    std::set<std::string> first(names.begin(), names.end());
    for (const auto& row : rows) {
      std::set<std::string> keys;
      for (const auto& [key, value] : row.items()) keys.insert(key);
      if (keys != first) return invalid_body("All object keys must match");
    }
  }
  std::vector<const Column*> columns;
  for (const auto& name : names) {
    const Column* c = table.column(name);
    if (!c) return column_not_found(table.name, name);
    if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
  }
  return columns;
}

Result<Plan> plan_write(const Catalogue& cat, const Table& table, const PlanInput& in) {
  const QueryParams& q = *in.query;
  if (q.on_conflict) return not_implemented("upserts (on_conflict) are not offered");
  if (in.prefer.missing_default) return not_implemented("missing=default is not offered");
  if (!in.body) return invalid_body("Empty or invalid json");
  const nlohmann::json& body = *in.body;
  bool representation = in.prefer.ret == Preferences::Return::representation;

  Node root = root_for_table(table);
  if (representation) {
    if (auto error = resolve_select(cat, root, q.select)) return *error;
  }
  if (auto error = attach(root, q)) return *error;
  for (const auto& [path, range] : q.ranges) {
    if (path.empty() && in.action != Action::insert && (range.limit || range.offset)) {
      return not_implemented("limit and offset on updates and deletes are not offered");
    }
  }

  Builder b;
  std::string mutation;
  if (in.action == Action::insert) {
    nlohmann::json rows = body.is_array() ? body : nlohmann::json::array({body});
    for (const auto& row : rows) {
      if (!row.is_object()) return invalid_body("Empty or invalid json");
    }
    auto columns = write_columns(table, in, rows);
    if (!columns) return columns.error();
    std::string body_param =
        b.param(rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::string list, values;
    for (const Column* c : *columns) {
      list += (list.empty() ? "" : ", ") + c->ident;
      values += (values.empty() ? "" : ", ") + std::string("pgrst_body.") + c->ident;
    }
    mutation = "INSERT INTO " + table.ident + " AS pgrst_target" +
               (list.empty() ? "" : " (" + list + ")") + " SELECT " + values +
               " FROM json_populate_recordset(NULL::" + table.ident + ", " + body_param +
               "::json) AS pgrst_body";
  } else if (in.action == Action::update) {
    if (!body.is_object()) return invalid_body("Empty or invalid json");
    auto columns = write_columns(table, in, nlohmann::json::array({body}));
    if (!columns) return columns.error();
    std::vector<std::string> conds;
    if (auto error = conditions(b, root, "pgrst_target", conds)) return *error;
    if (columns->empty()) {
      // Nothing to change: answer as PostgREST does, with no rows.
      Plan plan;
      plan.sql = "SELECT '[]'::text, 0::bigint, NULL::bigint";
      plan.returns_rows = representation;
      if (!representation) plan.sql = "SELECT";
      return plan;
    }
    std::string body_param =
        b.param(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::string set;
    for (const Column* c : *columns) {
      set += (set.empty() ? "" : ", ") + c->ident + " = pgrst_body." + c->ident;
    }
    mutation = "UPDATE " + table.ident + " AS pgrst_target SET " + set +
               " FROM json_populate_record(NULL::" + table.ident + ", " + body_param +
               "::json) AS pgrst_body" + where(conds);
  } else {
    std::vector<std::string> conds;
    if (auto error = conditions(b, root, "pgrst_target", conds)) return *error;
    mutation = "DELETE FROM " + table.ident + " AS pgrst_target" + where(conds);
  }

  Plan plan;
  if (!representation) {
    plan.sql = std::move(mutation);
    plan.params = std::move(b.params);
    plan.returns_rows = false;
    return plan;
  }
  // RETURNING only what the answer shows (plus join keys and order columns), so that a
  // role with column privileges gets exactly what it may read.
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
  if (returning.empty()) returning = "1 AS pgrst_one";
  root.filters.clear();
  root.logic.clear();
  root.range = Range{};
  auto select = select_rows(b, root, "pgrst_mutation", in, false, false);
  if (!select) return select.error();
  plan.sql = "WITH pgrst_mutation AS (" + mutation + " RETURNING " + returning + ") " + *select;
  plan.params = std::move(b.params);
  return plan;
}

ApiError no_function(std::string_view name, const std::vector<std::string>& keys) {
  ApiError e;
  e.status = 404;
  e.code = "PGRST202";
  std::string args;
  for (const auto& k : keys) args += (args.empty() ? "" : ", ") + k;
  e.message = "Could not find the function public." + std::string(name) +
              (keys.empty() ? " without parameters" : "(" + args + ")") + " in the schema cache";
  e.details =
      "Searched for the function public." + std::string(name) +
      (keys.empty() ? std::string(" without parameters")
                    : " with parameter" + std::string(keys.size() > 1 ? "s " : " ") + args) +
      " or with a single unnamed json/jsonb parameter, but no matches were found in the schema "
      "cache.";
  return e;
}

Result<Plan> plan_call(const Catalogue& cat, const PlanInput& in) {
  nlohmann::json args = nlohmann::json::object();
  if (in.get_call) {
    for (const auto& [key, value] : in.query->arguments) args[key] = value;
  } else if (in.body) {
    if (!in.body->is_object()) return invalid_body("Empty or invalid json");
    args = *in.body;
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : args.items()) keys.push_back(key);

  std::vector<const Function*> matches;
  for (const Function* fn : cat.functions(in.target)) {
    bool all_known = std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
      return std::any_of(fn->params.begin(), fn->params.end(),
                         [&](const auto& p) { return p.name == k; });
    });
    bool all_given = std::all_of(fn->params.begin(), fn->params.end(), [&](const auto& p) {
      return p.has_default || std::find(keys.begin(), keys.end(), p.name) != keys.end();
    });
    if (all_known && all_given) matches.push_back(fn);
  }
  if (matches.empty()) return no_function(in.target, keys);
  if (matches.size() > 1) {
    ApiError e;
    e.status = 300;
    e.code = "PGRST203";
    e.message =
        "Could not choose the best candidate function between: public." + std::string(in.target);
    e.hint =
        "Try renaming the parameters or the function itself in the database so function "
        "overloading can be resolved";
    return e;
  }
  const Function& fn = *matches.front();

  Builder b;
  std::string with;
  std::string call = fn.ident + "(";
  std::string source;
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
    with = "WITH pgrst_args AS (SELECT * FROM json_to_record(" + body_param +
           "::json) AS pgrst_a(" + columns + ")) ";
    source = "pgrst_args CROSS JOIN LATERAL ";
  }
  call += ")";
  source += call;

  Plan plan;
  plan.read_only = in.get_call;
  const QueryParams& q = *in.query;
  switch (fn.returns) {
    case Function::Returns::nothing:
      plan.shape = Plan::Shape::nothing;
      plan.sql =
          with + "SELECT 'null'::text, 1::bigint, NULL::bigint FROM " + source + " AS pgrst_v";
      break;
    case Function::Returns::scalar:
    case Function::Returns::scalar_set: {
      if (!q.filters.empty()) return undefined_column(fn.name, q.filters.front().second.field.name);
      if (fn.returns == Function::Returns::scalar) {
        plan.shape = Plan::Shape::scalar;
        plan.sql =
            with +
            "SELECT coalesce(to_json(pgrst_v.v)::text, 'null'), 1::bigint, NULL::bigint FROM " +
            source + " AS pgrst_v(v)";
      } else {
        Range range;
        for (const auto& [path, r] : q.ranges) {
          if (path.empty()) range = r;
        }
        std::string limit = limit_sql(b, range, true);
        plan.sql = with +
                   "SELECT coalesce(json_agg(pgrst_v.v), '[]')::text, count(*), NULL::bigint FROM "
                   "(SELECT pgrst_f.v FROM " +
                   source + " AS pgrst_f(v)" + limit + ") AS pgrst_v";
      }
      break;
    }
    case Function::Returns::row:
    case Function::Returns::row_set: {
      Node root;
      root.relname = fn.name;
      root.columns = &fn.columns;
      if (auto error = resolve_select(cat, root, q.select)) return *error;
      if (auto error = attach(root, q)) return *error;
      bool one = fn.returns == Function::Returns::row;
      auto sql = select_rows(b, root, source, in, !one, false);
      if (!sql) return sql.error();
      plan.sql = with + *sql;
      plan.shape = one ? Plan::Shape::object : Plan::Shape::array;
      break;
    }
  }
  plan.params = std::move(b.params);
  return plan;
}

}  // namespace

Result<Plan> plan(const Catalogue& catalogue, const PlanInput& in) {
  if (in.action == Action::call) return plan_call(catalogue, in);
  const Table* table = catalogue.table(in.target);
  if (!table) return table_not_found(in.target);
  if (in.action == Action::read) return plan_read(catalogue, *table, in);
  return plan_write(catalogue, *table, in);
}

}  // namespace tessivo::rest
