// The query string of a /rest/v1/ request, parsed into a tree: what to select (with
// embedded resources), filters, and/or trees, order, limit and offset, per embedding
// level. Pure: no catalogue, no database; names are only syntax here and are checked
// against the catalogue when the statement is planned (rest/plan.h).
//
// The grammar is PostgREST's, as @supabase/postgrest-js writes it:
//   select=id,body,files:message_attachments(id,storage_path),messages!inner(sender_id)
//   conversation_id=eq.<uuid>   id=in.(a,b,"c,d")   deleted_at=is.null   name=not.eq.x
//   or=(created_at.lt."2024-05-01T10:00:00+00:00",and(created_at.eq."…",id.lt.<uuid>))
//   messages.deleted_at=is.null  order=created_at.desc,id.desc.nullslast  limit=51
// Top-level filter values are taken verbatim; inside or/and trees and in-lists a value
// may be double-quoted with backslash escapes so that commas, parentheses, colons and
// plus signs survive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rest/errors.h"

namespace tessivo::rest {

// Names of embedded resources from the root to a level; empty for the root.
using EmbedPath = std::vector<std::string>;

struct Field {
  std::string name;
  bool json_path = false;  // `col->key`: parsed, then refused as not offered
};

enum class Operator {
  eq,
  neq,
  gt,
  gte,
  lt,
  lte,
  like,
  ilike,
  match,
  imatch,
  is,
  isdistinct,
  in,
  // Parsed but not offered (ranges, arrays, full text): refused when planned.
  cs,
  cd,
  ov,
  sl,
  sr,
  nxr,
  nxl,
  adj,
  fts,
  plfts,
  phfts,
  wfts,
};

enum class Trilean { null, unknown, true_, false_ };

struct Filter {
  Field field;
  bool negated = false;
  Operator op = Operator::eq;
  std::string value;                // single-value operators
  std::vector<std::string> list;    // `in`
  Trilean trilean = Trilean::null;  // `is`
};

struct LogicTree;
struct LogicNode {
  // Exactly one of the two is used: a leaf filter, or a nested tree.
  std::optional<Filter> filter;
  std::vector<LogicTree> tree;  // zero or one element (a vector breaks the type cycle)
};

struct LogicTree {
  bool negated = false;
  bool is_and = true;
  std::vector<LogicNode> children;
};

struct OrderTerm {
  std::optional<std::string> relation;  // `rel(col).desc`: parsed, then refused
  Field field;
  bool descending = false;
  std::optional<bool> nulls_first;
};

enum class JoinType { left, inner };

struct SelectItem {
  enum class Kind { star, column, relation, spread };
  Kind kind = Kind::column;
  std::string name;                  // column or relation
  std::optional<std::string> alias;  // `alias:name`
  std::optional<std::string> cast;   // `name::type`: parsed, then refused
  bool json_path = false;
  std::optional<std::string> hint;   // `rel!hint(...)`: a foreign key or column name
  std::optional<JoinType> join;      // `rel!inner(...)`
  std::vector<SelectItem> children;  // for relations
};

struct Range {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

struct QueryParams {
  std::vector<SelectItem> select;  // `*` when the request has no select
  std::vector<std::pair<EmbedPath, Filter>> filters;
  std::vector<std::pair<EmbedPath, LogicTree>> logic;
  std::vector<std::pair<EmbedPath, std::vector<OrderTerm>>> order;
  std::vector<std::pair<EmbedPath, Range>> ranges;
  std::optional<std::vector<std::string>> columns;  // `columns=` of inserts
  bool on_conflict = false;                         // upserts are not offered
  // Parameters that are neither filters nor reserved: a GET function call's arguments.
  std::vector<std::pair<std::string, std::string>> arguments;
};

// Deep nesting is refused so that a hostile query cannot exhaust the stack or build an
// expression PostgreSQL refuses as too complex.
inline constexpr int kMaxNesting = 16;

// Parses a raw (still percent-encoded) query string.
Expected<QueryParams, ApiError> parse_query_params(std::string_view raw_query);

// The parts on their own (exposed for tests).
Expected<std::vector<SelectItem>, ApiError> parse_select(std::string_view text);
Expected<Filter, ApiError> parse_filter_value(std::string_view field, std::string_view value);
Expected<LogicTree, ApiError> parse_logic(std::string_view op, std::string_view value);
Expected<std::vector<OrderTerm>, ApiError> parse_order(std::string_view text);

}  // namespace tessivo::rest
