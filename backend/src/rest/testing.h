// Shared by the planner's unit tests, the randomized parser test and the libFuzzer
// target (header-only, so nothing of it lands in the server): a catalogue shaped like
// the product's schema, and the check that a planned statement's SQL text holds nothing
// but the planner's own words and the catalogue's names.
#pragma once

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "rest/catalogue.h"
#include "rest/plan.h"
#include "rest/query_params.h"
#include "util/json.h"

namespace tessivo::rest::testing {

// Wraps a name in double quotes and doubles each double quote inside it, so odd "name" becomes
// "odd ""name""". test_catalogue hands this function to catalogue_from_json, and foreign_sql_token
// uses it to build the identifiers it accepts, so both spell quoted names the same way.
inline std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubling keeps a name that contains a quote as one token: the scanner in foreign_sql_token
    // reads a doubled quote as part of the token, not as its end.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// A part of the real schema, with the relationships the client embeds: messages ↔
// message_attachments over a two-column key, messages → conversations, a self
// reference (reply_to), and a table whose name needs quoting.
inline constexpr std::string_view kCatalogueJson = R"json({
 "tables": [
  {"name": "conversations", "unique": [["id"]], "columns": [
    {"name": "id", "type": "uuid"}, {"name": "kind", "type": "text"}, {"name": "name", "type": "text"},
    {"name": "topic", "type": "text"}, {"name": "created_by", "type": "uuid"},
    {"name": "created_at", "type": "timestamp with time zone"}]},
  {"name": "conversation_members", "unique": [["conversation_id", "user_id"]], "columns": [
    {"name": "conversation_id", "type": "uuid"}, {"name": "user_id", "type": "uuid"},
    {"name": "role", "type": "text"}, {"name": "last_read_at", "type": "timestamp with time zone"},
    {"name": "joined_at", "type": "timestamp with time zone"}]},
  {"name": "messages", "unique": [["id"], ["id", "conversation_id"]], "columns": [
    {"name": "id", "type": "uuid"}, {"name": "conversation_id", "type": "uuid"},
    {"name": "sender_id", "type": "uuid"}, {"name": "body", "type": "text"},
    {"name": "reply_to", "type": "uuid"}, {"name": "client_sent_at", "type": "timestamp with time zone"},
    {"name": "created_at", "type": "timestamp with time zone"},
    {"name": "edited_at", "type": "timestamp with time zone"},
    {"name": "deleted_at", "type": "timestamp with time zone"}]},
  {"name": "message_attachments", "unique": [["id"], ["storage_path"]], "columns": [
    {"name": "id", "type": "uuid"}, {"name": "message_id", "type": "uuid"},
    {"name": "conversation_id", "type": "uuid"}, {"name": "storage_path", "type": "text"},
    {"name": "preview_path", "type": "text"}, {"name": "file_name", "type": "text"},
    {"name": "mime_type", "type": "text"}, {"name": "size_bytes", "type": "bigint"},
    {"name": "created_at", "type": "timestamp with time zone"}]},
  {"name": "profiles", "unique": [["id"]], "columns": [
    {"name": "id", "type": "uuid"}, {"name": "display_name", "type": "text"},
    {"name": "avatar_path", "type": "text"}]},
  {"name": "odd \"name\"", "unique": [], "columns": [{"name": "x'y", "type": "text"}]}
 ],
 "foreign_keys": [
  {"name": "conversation_members_conversation_id_fkey", "table": "conversation_members",
   "columns": ["conversation_id"], "ref_table": "conversations", "ref_columns": ["id"]},
  {"name": "messages_conversation_id_fkey", "table": "messages", "columns": ["conversation_id"],
   "ref_table": "conversations", "ref_columns": ["id"]},
  {"name": "messages_reply_to_fkey", "table": "messages", "columns": ["reply_to"],
   "ref_table": "messages", "ref_columns": ["id"]},
  {"name": "message_attachments_message_id_conversation_id_fkey", "table": "message_attachments",
   "columns": ["message_id", "conversation_id"], "ref_table": "messages",
   "ref_columns": ["id", "conversation_id"]}
 ],
 "functions": [
  {"name": "send_message", "set": false, "return_type": "messages", "return_kind": "c", "defaults": 2,
   "variadic": false, "return_columns": [
     {"name": "id", "type": "uuid"}, {"name": "conversation_id", "type": "uuid"},
     {"name": "body", "type": "text"}, {"name": "created_at", "type": "timestamp with time zone"}],
   "args": [{"name": "p_id", "type": "uuid", "mode": "i"},
            {"name": "p_conversation_id", "type": "uuid", "mode": "i"},
            {"name": "p_body", "type": "text", "mode": "i"},
            {"name": "p_client_sent_at", "type": "timestamp with time zone", "mode": "i"},
            {"name": "p_attachments", "type": "jsonb", "mode": "i"}]},
  {"name": "accept_invite", "set": false, "return_type": "uuid", "return_kind": "b", "defaults": 0,
   "variadic": false, "return_columns": null, "args": [{"name": "code", "type": "text", "mode": "i"}]},
  {"name": "conversation_overview", "set": true, "return_type": "record", "return_kind": "p",
   "defaults": 0, "variadic": false, "return_columns": null,
   "args": [{"name": "conversation_id", "type": "uuid", "mode": "t"},
            {"name": "kind", "type": "text", "mode": "t"},
            {"name": "unread_count", "type": "integer", "mode": "t"}]},
  {"name": "my_conversation_ids", "set": true, "return_type": "uuid", "return_kind": "b",
   "defaults": 0, "variadic": false, "return_columns": null, "args": []},
  {"name": "touch", "set": false, "return_type": "void", "return_kind": "p", "defaults": 0,
   "variadic": false, "return_columns": null, "args": []}
 ]
})json";

// Builds a new catalogue from kCatalogueJson on every call. A caller that checks many inputs can
// build it once and pass the same catalogue to check_query or check_body.
inline Catalogue test_catalogue() {
  return catalogue_from_json(kCatalogueJson, quote_identifier);
}

// Empty when `sql` consists only of the planner's vocabulary: keywords and functions
// it writes, its own aliases, bind parameters ($n), the catalogue's quoted names and
// name literals, and a few fixed literals. Otherwise the offending token. Request text
// can reach the statement only as a parameter, so any other token is a fault.
inline std::string foreign_sql_token(std::string_view sql, const Catalogue& cat) {
  // Bare words allowed outside quotes, matched with exact case. Multi-word type names arrive here
  // as separate words, because the scanner splits at spaces, so "timestamp with time zone" needs
  // timestamp, with, time and zone; that is why lower-case "with" is listed next to "WITH". The
  // std::less<> comparator lets a string_view be looked up without building a string.
  static const std::set<std::string, std::less<>> kWords = {"SELECT",
                                                            "FROM",
                                                            "WHERE",
                                                            "AND",
                                                            "OR",
                                                            "NOT",
                                                            "AS",
                                                            "ON",
                                                            "true",
                                                            "LEFT",
                                                            "INNER",
                                                            "JOIN",
                                                            "LATERAL",
                                                            "ORDER",
                                                            "BY",
                                                            "ASC",
                                                            "DESC",
                                                            "NULLS",
                                                            "FIRST",
                                                            "LAST",
                                                            "LIMIT",
                                                            "OFFSET",
                                                            "HAVING",
                                                            "count",
                                                            "coalesce",
                                                            "json_agg",
                                                            "json_build_object",
                                                            "json_strip_nulls",
                                                            "to_json",
                                                            "text",
                                                            "bigint",
                                                            "json",
                                                            "jsonb",
                                                            "NULL",
                                                            "IS",
                                                            "UNKNOWN",
                                                            "TRUE",
                                                            "FALSE",
                                                            "DISTINCT",
                                                            "LIKE",
                                                            "ILIKE",
                                                            "ANY",
                                                            "WITH",
                                                            "INSERT",
                                                            "INTO",
                                                            "UPDATE",
                                                            "SET",
                                                            "DELETE",
                                                            "RETURNING",
                                                            "json_populate_recordset",
                                                            "json_populate_record",
                                                            "json_to_record",
                                                            "CROSS",
                                                            "j",
                                                            "v",
                                                            "pgrst_r",
                                                            "pgrst_s",
                                                            "pgrst_v",
                                                            "pgrst_f",
                                                            "pgrst_a",
                                                            "pgrst_args",
                                                            "pgrst_body",
                                                            "pgrst_target",
                                                            "pgrst_mutation",
                                                            "pgrst_one",
                                                            "uuid",
                                                            "timestamp",
                                                            "with",
                                                            "time",
                                                            "zone",
                                                            "integer"};
  // Accepted identifiers, compared with their surrounding quotes: the quoted schema name "public",
  // plus the catalogue's names added below. A name quoted with different escaping would not match.
  std::set<std::string, std::less<>> idents = {quote_identifier("public")};
  // Accepted single-quoted literals: the two fixed ones, plus each table's name literal and each
  // column literal that the catalogue holds.
  std::set<std::string, std::less<>> literals = {"'[]'", "'null'"};
  // For each table, both its quoted name and its name as a literal are accepted. For each column,
  // the ident and literal already stored in the catalogue are accepted.
  for (const auto& [name, table] : cat.tables) {
    idents.insert(quote_identifier(name));
    literals.insert(sql_literal(name));
    for (const auto& c : table.columns) {
      idents.insert(c.ident);
      literals.insert(c.literal);
    }
  }
  // Each function adds its quoted name, the identifier of each parameter, and the identifier and
  // literal of each return column. A function name is not added as a literal.
  for (const auto& [name, fn] : cat.function_map) {
    idents.insert(quote_identifier(name));
    for (const auto& p : fn.params) idents.insert(p.ident);
    for (const auto& c : fn.columns) {
      idents.insert(c.ident);
      literals.insert(c.literal);
    }
  }
  // Scans the SQL left to right. Spaces and punctuation are skipped, and every other token is
  // classified by its first character. The first token that is not allowed is returned, so the
  // message shows where the SQL left the vocabulary.
  std::size_t i = 0;
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < sql.size()) {
    char c = sql[i];
    // Only a plain space counts as a separator. A tab or newline, and any character missing from
    // this list (such as '-' or ';'), reaches the last branch and is returned on its own. A cast
    // "::" passes as two skipped colons.
    if (c == ' ' || std::string_view("(),.=<>~*|:").find(c) != std::string_view::npos) {
      ++i;
    } else if (c == '$') {
      std::size_t j = i + 1;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
      if (j == i + 1) return std::string(sql.substr(i, 1));
      i = j;
    } else if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      for (;;) {
        // An opening quote with no closing quote returns all the remaining text as the token.
        if (j >= sql.size()) return std::string(sql.substr(i));
        if (sql[j] == c) {
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      std::string_view token = sql.substr(i, j + 1 - i);
      // Double-quoted tokens are checked against identifiers and single-quoted ones against
      // literals, each compared with its quotes included.
      const auto& allowed = c == '"' ? idents : literals;
      if (!allowed.count(token)) return std::string(token);
      i = j + 1;
    } else if (is_word(c)) {
      std::size_t j = i;
      while (j < sql.size() && is_word(sql[j])) ++j;
      std::string_view word = sql.substr(i, j - i);
      bool alias = (word[0] == 't' || word[0] == 'e') && word.size() > 1 &&
                   std::all_of(word.begin() + 1, word.end(),
                               [](char d) { return std::isdigit(static_cast<unsigned char>(d)); });
      bool number = std::all_of(word.begin(), word.end(),
                                [](char d) { return std::isdigit(static_cast<unsigned char>(d)); });
      if (!alias && !number && !kWords.count(word)) return std::string(word);
      i = j;
    } else {
      return std::string(1, c);
    }
  }
  // An empty result means every token in the statement was recognised.
  return {};
}

// Runs one query string through the parser and, when it parses, through the planner
// for every kind of request against the test catalogue. Empty when all is well,
// otherwise what went wrong: an error status outside the client-error range (the
// server must never answer 500 to what a client sent) or SQL with a foreign token.
inline std::string check_query(std::string_view query, const Catalogue& cat) {
  // A parse refusal is acceptable when its status is 4xx or 300. Any other status is reported as
  // the finding.
  auto q = parse_query_params(query);
  auto acceptable = [](const ApiError& e) {
    return (e.status >= 400 && e.status < 500) || e.status == 300;
  };
  if (!q) return acceptable(q.error()) ? "" : "parse answered " + std::to_string(q.error().status);
  // A fixed row and fixed arguments, built once and shared across calls. kRow sets id and body,
  // both columns of messages. kArgs gives the first three of send_message's five arguments.
  static const nlohmann::json kRow = nlohmann::json{{"id", "1"}, {"body", "b"}};
  static const nlohmann::json kArgs =
      nlohmann::json{{"p_id", "1"}, {"p_conversation_id", "2"}, {"p_body", "b"}};
  // Nine targets: reads of three tables, an insert, update and delete on messages, and three
  // calls. The calls cover a function returning a composite row, one returning a set of records,
  // and one returning a set of scalars.
  const std::pair<Action, std::string_view> requests[] = {
      {Action::read, "messages"},
      {Action::read, "message_attachments"},
      {Action::read, "profiles"},
      {Action::insert, "messages"},
      {Action::update, "messages"},
      {Action::remove, "messages"},
      {Action::call, "send_message"},
      {Action::call, "conversation_overview"},
      {Action::call, "my_conversation_ids"},
  };
  for (auto [action, target] : requests) {
    // Each target is planned twice. One pass uses minimal return with no count and no null
    // stripping; the other uses representation with a count and strip_nulls. That makes 18 plans
    // per query string.
    for (bool representation : {false, true}) {
      PlanInput in;
      in.action = action;
      in.target = target;
      // Points into q, which lives until this function returns, so every plan is built while the
      // parsed query still exists.
      in.query = &*q;
      in.prefer.ret =
          representation ? Preferences::Return::representation : Preferences::Return::minimal;
      in.prefer.count = representation;
      in.media.strip_nulls = representation;
      // Every non-call action, including delete, gets kRow as its body. Among the calls, only
      // send_message gets a body. The other two are planned with no body and with get_call set.
      in.body = action == Action::call ? (target == "send_message" ? &kArgs : nullptr) : &kRow;
      in.get_call = action == Action::call && target != "send_message";
      auto p = plan(cat, in);
      // A refusal within the acceptable range skips to the next combination. A refusal outside it
      // ends the check at once.
      if (!p) {
        if (!acceptable(p.error())) return "plan answered " + std::to_string(p.error().status);
        continue;
      }
      // Every plan that succeeds must pass the vocabulary check. The report gives both the
      // offending token and the full SQL.
      std::string foreign = foreign_sql_token(p->sql, cat);
      if (!foreign.empty()) return "foreign token " + foreign + " in " + p->sql;
    }
  }
  return {};
}

// Runs one request body through the server's JSON reading (depth-limited) and, when it
// reads, through the planner as the body of an insert, an update and a function call.
// Empty when all is well, otherwise what went wrong: a document deeper than the limit that
// was read anyway, an error status outside the client-error range, or SQL with a foreign
// token (a body's keys name columns and arguments, so they must only ever select the
// catalogue's own spellings).
inline std::string check_body(std::string_view text, const Catalogue& cat) {
  // A body that parse_json refuses is not a finding here: refusing it is the expected answer.
  auto body = parse_json(text);
  if (!body) return {};
  // What was read must be writable again within the limit (values are copied and dumped
  // recursively later, which a deep document would turn into a crash).
  const std::string dumped = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The dumped text is run back through acceptable_json. Failing here means parse_json accepted a
  // document that the same limit would refuse.
  if (!acceptable_json(dumped)) return "a document deeper than the limit was read";
  auto acceptable = [](const ApiError& e) {
    return (e.status >= 400 && e.status < 500) || e.status == 300;
  };
  // A fixed query that selects an embedded message_attachments and filters on id, parsed once. It
  // is dereferenced without a check, so this text must always parse.
  static const QueryParams kQuery =
      *parse_query_params("select=id,body,message_attachments(id,storage_path)&id=eq.1");
  // Five targets. profiles is included so the body's keys are also planned against a second
  // table's columns.
  const std::pair<Action, std::string_view> requests[] = {
      {Action::insert, "messages"},
      {Action::update, "messages"},
      {Action::insert, "profiles"},
      {Action::call, "send_message"},
      {Action::call, "conversation_overview"},
  };
  for (auto [action, target] : requests) {
    PlanInput in;
    in.action = action;
    in.target = target;
    in.query = &kQuery;
    // Only the representation preference is tried here, unlike check_query's two passes.
    in.prefer.ret = Preferences::Return::representation;
    // The same parsed document serves as the row for inserts and updates and as the named
    // arguments for calls.
    in.body = &*body;
    auto p = plan(cat, in);
    if (!p) {
      if (!acceptable(p.error())) return "plan answered " + std::to_string(p.error().status);
      continue;
    }
    std::string foreign = foreign_sql_token(p->sql, cat);
    if (!foreign.empty()) return "foreign token " + foreign + " in " + p->sql;
  }
  return {};
}

}  // namespace tessivo::rest::testing
