/*
 * Builds the SELECT text shared by reads and row-returning calls from a tree of Node values.
 * resolve_select turns select items into a node's outputs and, for embeds, into child nodes.
 * attach then hangs each filter, logic tree, order and range of the query on the node its embed
 * path names, so it must run after resolve_select. select_rows and embed walk the tree, drawing
 * aliases and bind parameters from one Builder, and nest each child as a lateral subquery whose
 * JSON becomes one value of its parent's row object.
 */
#include "rest/plan_sql.h"

#include <algorithm>

namespace tessivo::rest::planning {
namespace {

// json_build_object takes at most 100 arguments: 50 key/value pairs per call.
constexpr std::size_t kPairsPerObject = 50;

ApiError no_relationship(std::string_view parent, std::string_view child,
                         const std::optional<std::string>& hint) {
  // With no hint, the third message argument is empty.
  std::string using_hint = hint ? "' using the hint '" + *hint : std::string();
  return api_error(ErrorKind::no_relationship, {parent, child, using_hint});
}

ApiError ambiguous_relationship(std::string_view parent, std::string_view child,
                                const std::vector<Relationship>& rels) {
  std::string options;
  for (const auto& r : rels) {
    // Each candidate is listed as 'child!constraint', comma-separated: two foreign keys fk_a and
    // fk_b to users give 'users!fk_a', 'users!fk_b'.
    options += (options.empty() ? "'" : ", '") + std::string(child) + "!" + r.constraint + "'";
  }
  return api_error(ErrorKind::ambiguous_relationship, {parent, child, options});
}

// The embedded resource a select item names, resolved with its own select list.
Expected<Node, ApiError> resolve_embed(const Catalogue& cat, const Node& parent,
                                       const SelectItem& item) {
  const Table* target = cat.table(item.name);
  // Embedding needs a parent with a table. A node built from a function's columns has none, so any
  // embed under it reports no relationship, as an unknown target name does.
  if (!parent.table || !target) return no_relationship(parent.relname, item.name, item.hint);
  auto rels = cat.relationships(*parent.table, *target, item.hint);
  if (rels.empty()) return no_relationship(parent.relname, item.name, item.hint);
  if (rels.size() > 1) return ambiguous_relationship(parent.relname, item.name, rels);
  Node child;
  child.relname = target->name;
  child.table = target;
  child.columns = &target->columns;
  // The alias, when given, is the name that embed paths match; otherwise the name as written in
  // the select is used.
  child.path_name = item.alias.value_or(item.name);
  child.key_alias = item.alias;
  child.rel = rels.front();
  // Without an explicit join type the embed is a left join, which keeps parents that have no
  // match.
  child.join = item.join.value_or(JoinType::left);
  // Recursion resolves the child's own select list, so nested embeds build the tree depth-first.
  if (auto error = resolve_select(cat, child, item.children)) return *error;
  return child;
}

// Each name of the path is followed through the children by path_name, taking the first match. An
// empty path yields the root itself.
Expected<Node*, ApiError> find_node(Node& root, const EmbedPath& path) {
  Node* node = &root;
  for (const auto& name : path) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const Node& c) { return c.path_name == name; });
    if (it == node->children.end()) return api_error(ErrorKind::not_embedded, {name});
    node = &*it;
  }
  return node;
}

// A PostgreSQL array literal of text elements, for `= any($n)`.
std::string array_literal(const std::vector<std::string>& items) {
  // Every element is double-quoted, with quotes and backslashes escaped, so commas, braces and the
  // word NULL inside a value stay text: a,b and x"y become {"a,b","x\"y"}. An empty list gives {}.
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

// The SQL operator of a filter that compares the column with one value, or null.
const char* binary_operator(Operator op) {
  switch (op) {
    case Operator::eq:
      return "=";
    case Operator::neq:
      return "<>";
    case Operator::gt:
      return ">";
    case Operator::gte:
      return ">=";
    case Operator::lt:
      return "<";
    case Operator::lte:
      return "<=";
    case Operator::match:
      return "~";
    case Operator::imatch:
      return "~*";
    case Operator::isdistinct:
      return "IS DISTINCT FROM";
    // The operators handled separately (like, ilike, is, in) and any unsupported one yield null
    // here.
    default:
      return nullptr;
  }
}

const char* trilean_test(Trilean t) {
  switch (t) {
    case Trilean::null:
      return " IS NULL";
    case Trilean::unknown:
      return " IS UNKNOWN";
    case Trilean::true_:
      return " IS TRUE";
    case Trilean::false_:
      return " IS FALSE";
  }
  // Reached only for a value outside the four enumerators.
  return " IS NULL";
}

Expected<std::string, ApiError> filter_sql(Builder& b, const Node& node, const std::string& alias,
                                           const Filter& f) {
  if (f.field.json_path) {
    return api_error(ErrorKind::not_implemented, {"JSON paths in filters are not offered"});
  }
  const Column* c = node.column(f.field.name);
  if (!c) return api_error(ErrorKind::undefined_column, {node.relname, f.field.name});
  std::string col = alias + "." + c->ident;
  std::string expr;
  if (const char* op = binary_operator(f.op)) {
    // The value is bound rather than spliced into the text: eq.5 on id gives t0.id = <param>, with
    // "5" bound.
    expr = col + " " + op + " " + b.param(f.value);
  } else if (f.op == Operator::like || f.op == Operator::ilike) {
    // PostgREST lets `*` stand for `%`, which URLs mangle.
    std::string pattern = f.value;
    // name=like.*son is bound as the pattern %son.
    std::replace(pattern.begin(), pattern.end(), '*', '%');
    expr = col + (f.op == Operator::like ? " LIKE " : " ILIKE ") + b.param(std::move(pattern));
  } else if (f.op == Operator::is) {
    // is binds nothing; the trilean maps straight to fixed SQL text.
    expr = col + trilean_test(f.trilean);
  } else if (f.op == Operator::in) {
    // The whole list is bound as one array literal, so the SQL text stays the same whatever the
    // list's length.
    expr = col + " = ANY(" + b.param(array_literal(f.list)) + ")";
  } else {
    return api_error(ErrorKind::not_implemented, {"this filter operator is not offered"});
  }
  // Negation wraps the finished expression: not.eq.5 gives NOT (t0.x = <param>).
  return f.negated ? "NOT (" + expr + ")" : expr;
}

Expected<std::string, ApiError> logic_sql(Builder& b, const Node& node, const std::string& alias,
                                          const LogicTree& tree) {
  std::string out;
  for (const auto& child : tree.children) {
    Expected<std::string, ApiError> part = child.filter
                                               ? filter_sql(b, node, alias, *child.filter)
                                               : logic_sql(b, node, alias, child.tree.front());
    if (!part) return part;
    if (!out.empty()) out += tree.is_and ? " AND " : " OR ";
    out += *part;
  }
  // Parentheses are always added, so nested and/or groups keep their precedence when joined to
  // other conditions.
  out = "(" + out + ")";
  return tree.negated ? "NOT " + out : out;
}

Expected<std::string, ApiError> order_sql(const Node& node, const std::string& alias) {
  // An order is written only when the request gave one.
  if (!node.order) return std::string{};
  std::string out;
  for (const auto& term : *node.order) {
    if (term.relation) {
      return api_error(ErrorKind::not_implemented,
                       {"ordering by an embedded resource is not offered"});
    }
    if (term.field.json_path) {
      return api_error(ErrorKind::not_implemented, {"JSON paths in order are not offered"});
    }
    const Column* c = node.column(term.field.name);
    if (!c) return api_error(ErrorKind::undefined_column, {node.relname, term.field.name});
    out += out.empty() ? " ORDER BY " : ", ";
    out += alias + "." + c->ident + (term.descending ? " DESC" : " ASC");
    // Every term gets an explicit ASC or DESC, but nulls placement only when the request set it.
    if (term.nulls_first) out += *term.nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }
  return out;
}

// The inner flag lets select_rows repeat inner joins in the total count.
struct Join {
  std::string sql;    // " LEFT JOIN LATERAL (…) AS eN ON true"
  std::string value;  // "eN.j"
  bool inner = false;
};

std::string row_expression(Builder& b, const Node& node, const std::string& alias,
                           const std::vector<Join>& joins) {
  std::vector<std::string> pairs;
  // Pairs follow the order of node.outputs, each a key followed by its value.
  for (const auto& out : node.outputs) {
    std::string key;
    std::string value;
    if (out.embed) {
      const Node& child = node.children[out.child];
      // Aliased keys are bound parameters cast to text; unaliased embeds use the table name as a
      // literal.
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
  // Up to 50 pairs fit one json_build_object call. For example, 120 pairs become three calls over
  // pairs 0–49, 50–99 and 100–119, merged with jsonb ||.
  if (pairs.size() <= kPairsPerObject) return object(0, pairs.size());
  // Wider rows are joined as jsonb, which orders keys its own way.
  std::string s = "(";
  for (std::size_t i = 0; i < pairs.size(); i += kPairsPerObject) {
    s += (i ? " || " : "") + object(i, std::min(pairs.size(), i + kPairsPerObject)) + "::jsonb";
  }
  return s + ")::json";
}

Expected<std::vector<Join>, ApiError> child_joins(Builder& b, const Node& node,
                                                  const std::string& alias);

// The conditions that tie an embedded resource's rows to its parent's row.
Expected<std::vector<std::string>, ApiError> join_conditions(const Node& parent, const Node& child,
                                                             const std::string& parent_alias,
                                                             const std::string& alias) {
  std::vector<std::string> conds;
  // Target and parent columns are paired by position. A column missing from either table reports
  // no relationship instead of building a partial join.
  for (std::size_t i = 0; i < child.rel.target_columns.size(); ++i) {
    const Column* tc = child.table->column(child.rel.target_columns[i]);
    const Column* pc = parent.table->column(child.rel.parent_columns[i]);
    if (!tc || !pc) return no_relationship(parent.relname, child.relname, std::nullopt);
    conds.push_back(alias + "." + tc->ident + " = " + parent_alias + "." + pc->ident);
  }
  return conds;
}

// One embedded resource as a lateral subquery joined to its parent's row: an object
// (or null) for a to-one relationship, an array for a to-many one. `!inner` drops
// parent rows without a match, which is how filters on embedded columns narrow the
// parent (`messages!inner(…)&messages.deleted_at=is.null`).
Expected<Join, ApiError> embed(Builder& b, const Node& parent, const Node& child,
                               const std::string& parent_alias) {
  // The aliases are drawn before the children are planned, because the children's join conditions
  // refer to this alias as their parent.
  std::string alias = b.alias('t');
  std::string lateral = b.alias('e');
  auto joins = child_joins(b, child, alias);
  if (!joins) return joins.error();
  auto conds = join_conditions(parent, child, parent_alias, alias);
  if (!conds) return conds.error();
  // The request's filters on this embed are added to the join conditions, so they narrow the
  // embedded rows. They narrow the parent rows only with an inner join.
  if (auto error = conditions(b, child, alias, *conds)) return *error;
  std::string from = child.table->ident + " AS " + alias;
  for (const auto& j : *joins) from += j.sql;
  std::string row = row_expression(b, child, alias, *joins);
  bool inner = child.join == JoinType::inner;
  std::string sub;
  // When nothing matches, the lateral is empty: a left join turns that into null, and an inner
  // join drops the parent row.
  if (child.rel.to_one) {
    sub = "SELECT " + row + " AS j FROM " + from + where(*conds);
  } else {
    auto order = order_sql(child, alias);
    if (!order) return order.error();
    // Capped like the top level: an embedded list never answers more rows than a read.
    std::string limit = limit_sql(b, child.range, true);
    // json_agg over no rows is null, hence the coalesce to '[]'. With !inner, HAVING count(*) > 0
    // makes the aggregate return no row at all when nothing matched, so the inner join drops the
    // parent.
    sub = "SELECT coalesce(json_agg(pgrst_s.j), '[]') AS j FROM (SELECT " + row + " AS j FROM " +
          from + where(*conds) + *order + limit + ") AS pgrst_s" +
          (inner ? " HAVING count(*) > 0" : "");
  }
  Join join;
  // ON true suffices because the join conditions already sit inside the lateral subquery.
  join.sql = std::string(inner ? " INNER" : " LEFT") + " JOIN LATERAL (" + sub + ") AS " + lateral +
             " ON true";
  join.value = lateral + ".j";
  join.inner = inner;
  return join;
}

Expected<std::vector<Join>, ApiError> child_joins(Builder& b, const Node& node,
                                                  const std::string& alias) {
  std::vector<Join> joins;
  for (const auto& child : node.children) {
    auto join = embed(b, node, child, alias);
    if (!join) return join.error();
    joins.push_back(std::move(*join));
  }
  return joins;
}

}  // namespace

Node root_for_table(const Table& table) {
  Node root;
  root.relname = table.name;
  root.table = &table;
  root.columns = &table.columns;
  return root;
}

std::optional<ApiError> resolve_select(const Catalogue& cat, Node& node,
                                       const std::vector<SelectItem>& items) {
  for (const auto& item : items) {
    switch (item.kind) {
      case SelectItem::Kind::star:
        // Star adds every catalogue column in catalogue order. It can be combined with other
        // items, so a column can appear twice.
        for (const auto& c : *node.columns)
          node.outputs.push_back(Output{&c, 0, false, std::nullopt});
        break;
      case SelectItem::Kind::column: {
        if (item.json_path) {
          return api_error(ErrorKind::not_implemented, {"JSON paths in select are not offered"});
        }
        if (item.cast)
          return api_error(ErrorKind::not_implemented, {"casts in select are not offered"});
        const Column* c = node.column(item.name);
        if (!c) return api_error(ErrorKind::undefined_column, {node.relname, item.name});
        node.outputs.push_back(Output{c, 0, false, item.alias});
        break;
      }
      case SelectItem::Kind::spread:
        return api_error(ErrorKind::not_implemented, {"spread embeddings are not offered"});
      case SelectItem::Kind::relation: {
        auto child = resolve_embed(cat, node, item);
        if (!child) return child.error();
        node.children.push_back(std::move(*child));
        // The output refers to the child by its index. row_expression reads both node.children and
        // the joins by that index, which works because child_joins builds the joins in the same
        // order.
        node.outputs.push_back(Output{nullptr, node.children.size() - 1, true, std::nullopt});
        break;
      }
    }
  }
  return std::nullopt;
}

// Pointers into q are stored, so q must outlive the node tree. Filters and logic trees accumulate
// on each node, while a second order or range for the same path replaces the first.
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
  // Conditions are joined with AND, and an empty list gives no WHERE at all.
  for (std::size_t i = 0; i < conds.size(); ++i) out += (i ? " AND " : "") + conds[i];
  return out;
}

std::string limit_sql(Builder& b, const Range& range, bool cap) {
  std::string out;
  std::optional<std::int64_t> limit = range.limit;
  // With cap, a missing limit becomes kMaxRows and a larger one is lowered: limit=5000 gives 1000,
  // no limit gives 1000, and limit=20 stays 20. Without cap, a missing limit adds no LIMIT clause.
  if (cap) limit = std::min(limit.value_or(kMaxRows), kMaxRows);
  // Limit and offset are bound, so the text varies only with whether each is present.
  if (limit) out += " LIMIT " + b.param(std::to_string(*limit));
  if (range.offset) out += " OFFSET " + b.param(std::to_string(*range.offset));
  return out;
}

Expected<std::string, ApiError> select_rows(Builder& b, Node& root, const std::string& source,
                                            const PlanInput& in, bool cap, bool count_total) {
  // The children are planned first, so their aliases and parameters are drawn from b before the
  // root's conditions.
  auto joins = child_joins(b, root, "t0");
  if (!joins) return joins.error();
  std::vector<std::string> conds;
  if (auto error = conditions(b, root, "t0", conds)) return *error;
  auto order = order_sql(root, "t0");
  if (!order) return order.error();
  std::string limit = limit_sql(b, root.range, cap);
  std::string row = row_expression(b, root, "t0", *joins);
  // json_strip_nulls removes null-valued keys recursively, so keys inside embedded objects go too.
  if (in.media.strip_nulls) row = "json_strip_nulls(" + row + ")";
  std::string from = source + " AS t0";
  std::string count_from = from;
  for (const auto& j : *joins) {
    from += j.sql;
    // The total repeats the filters with only the inner joins, the only ones that can drop rows;
    // order and limit do not apply to it.
    if (j.inner) count_from += j.sql;
  }
  std::string total = count_total ? "(SELECT count(*) FROM " + count_from + where(conds) + ")"
                                  : std::string("NULL::bigint");
  // One result row: the body text, the number of rows in it, and the total or null. For example, 3
  // rows returned out of 42 matching gives (body, 3, 42).
  return "SELECT coalesce(json_agg(pgrst_r.j), '[]')::text, count(*), " + total + " FROM (SELECT " +
         row + " AS j FROM " + from + where(conds) + *order + limit + ") AS pgrst_r";
}

}  // namespace tessivo::rest::planning
