/*
 * Turns a raw query string into QueryParams: a select tree, insert columns, filters, and/or trees,
 * orders, per-embed limits and offsets, and plain function arguments. parse_query_params
 * percent-decodes the pairs, routes each key by its exact name or by its last dot-separated part,
 * and hands the value to one entry point of a recursive-descent Parser that reads a single
 * parameter's text. Each entry point runs one grammar rule and passes the parser to finish().
 * finish() turns the first recorded failure, or leftover input, into an unparsable error that
 * carries a 1-based position.
 */
#include "rest/query_params.h"

#include <charconv>

#include "http/query.h"

namespace tessivo::rest {
namespace {

// The first failure of a parse: its offset in the parameter's text and its message.
struct Fail {
  std::size_t at;
  std::string why;
};

// A hand-written recursive-descent parser over one parameter's text. Each rule either
// advances and succeeds or leaves `fail` set; callers that try alternatives save and
// restore `pos`.
class Parser {
 public:
  // Holds only a view, so the text must outlive the parser; parse_logic keeps its combined text in
  // a local string for this reason.
  explicit Parser(std::string_view text) : s_(text) {}

  // Callers trying alternatives move pos back. Once set, fail keeps the first error until
  // clear_error() is called.
  std::size_t pos = 0;
  std::optional<Fail> fail;
  // Counts the current nesting of embeds and and/or trees and is checked against kMaxNesting, so
  // deeply nested input fails instead of recursing without bound.
  int depth = 0;

  bool at_end() const { return pos >= s_.size(); }
  // Returns '\0' past the end, so code that matches a character must also check at_end(), as
  // eat(char) does.
  char peek(std::size_t ahead = 0) const {
    return pos + ahead < s_.size() ? s_[pos + ahead] : '\0';
  }
  bool looking_at(std::string_view word) const { return s_.substr(pos, word.size()) == word; }
  std::string_view rest() const { return s_.substr(std::min(pos, s_.size())); }

  // Records only the first failure, so errors raised while unwinding keep the original position.
  // It always returns false, so rules can end with return error(...).
  bool error(std::string why) {
    if (!fail) fail = Fail{pos, std::move(why)};
    return false;
  }
  void clear_error() { fail.reset(); }

  bool eat(char c) {
    if (peek() == c && !at_end()) {
      ++pos;
      return true;
    }
    return false;
  }
  bool eat(std::string_view word) {
    if (!looking_at(word)) return false;
    pos += word.size();
    return true;
  }
  bool expect(char c, std::string_view what) {
    if (eat(c)) return true;
    return error(unexpected() + ", expecting " + std::string(what));
  }
  void skip_ws() {
    while (peek() == ' ' || peek() == '\t') ++pos;
  }

  std::string unexpected() const {
    if (at_end()) return "unexpected end of input";
    return std::string("unexpected \"") + s_[pos] + "\"";
  }

  // A space counts as a name character, so `display name` reads as one identifier. Bytes 0x80 and
  // above are accepted without any UTF-8 decoding.
  static bool identifier_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ' ' || c == '$' || u >= 0x80;
  }

  // [A-Za-z0-9_ $]+ (and any non-ASCII letter), trimmed of spaces.
  std::optional<std::string> identifier() {
    // Leading spaces are consumed as name characters and then trimmed. For example, in `  ab c ,`
    // the identifier is `ab c` and pos stops before the comma. A run of only spaces resets pos to
    // its start and fails.
    std::size_t start = pos;
    while (!at_end() && identifier_char(peek())) ++pos;
    if (pos == start) {
      error(unexpected() + ", expecting field name (* or [a..z0..9_$])");
      return std::nullopt;
    }
    std::string_view word = s_.substr(start, pos - start);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (word.empty()) {
      pos = start;
      error(unexpected() + ", expecting field name (* or [a..z0..9_$])");
      return std::nullopt;
    }
    return std::string(word);
  }

  // "…" with backslash escapes.
  std::optional<std::string> quoted() {
    if (!eat('"')) {
      error(unexpected() + ", expecting \"\\\"\"");
      return std::nullopt;
    }
    std::string out;
    for (;;) {
      if (at_end()) {
        error("unexpected end of input, expecting closing quote");
        return std::nullopt;
      }
      char c = s_[pos++];
      if (c == '"') return out;
      if (c == '\\') {
        if (at_end()) {
          error("unexpected end of input after backslash");
          return std::nullopt;
        }
        c = s_[pos++];
      }
      out.push_back(c);
    }
  }

  // A quoted name, or identifiers joined by dashes (a dash before '>' starts a JSON
  // arrow instead).
  std::optional<std::string> field_name() {
    // For example, `user-id->x` reads user, sees a dash not followed by '>', appends -id, then
    // stops at the arrow. If the part after a dash is not an identifier, the dash is left unread
    // and that error is cleared.
    if (peek() == '"') return quoted();
    auto first = identifier();
    if (!first) return std::nullopt;
    std::string name = *first;
    while (peek() == '-' && peek(1) != '>') {
      std::size_t save = pos;
      ++pos;
      auto next = identifier();
      if (!next) {
        pos = save;
        clear_error();
        break;
      }
      name += "-" + *next;
    }
    return name;
  }

  // `->key`, `->>0`, …; only noted, the planner refuses JSON paths.
  bool json_path() {
    // A step of digits, optionally negative, is an array index only when followed by the end,
    // another arrow, '::', '.' or ','. Otherwise pos returns to the step's start and the step is
    // read as a field name, so `->1a` is the key 1a.
    bool any = false;
    while (looking_at("->")) {
      pos += looking_at("->>") ? 3 : 2;
      std::size_t start = pos;
      eat('-');
      bool digits = false;
      while (peek() >= '0' && peek() <= '9') {
        ++pos;
        digits = true;
      }
      bool index_end =
          at_end() || looking_at("->") || looking_at("::") || peek() == '.' || peek() == ',';
      if (!(digits && index_end)) {
        pos = start;
        if (!field_name()) return false;
      }
      any = true;
    }
    return any;
  }

  // Blanks and tabs around the field are skipped. A JSON path only sets json_path, and its keys
  // are not kept.
  std::optional<Field> field() {
    skip_ws();
    auto name = field_name();
    if (!name) return std::nullopt;
    Field f{*name, false};
    if (looking_at("->")) {
      if (!json_path()) return std::nullopt;
      f.json_path = true;
    }
    skip_ws();
    return f;
  }

  // ---- select ----------------------------------------------------------------------

  bool alias_separator() {
    // A single colon separates alias and name; '::' is left for a cast.
    if (peek() == ':' && peek(1) != ':') {
      ++pos;
      return true;
    }
    return false;
  }

  // Takes at most two ! suffixes, as in name!hint!inner. `left` and `inner` set the join type,
  // anything else becomes the hint, and a later hint overwrites an earlier one.
  bool embed_params(SelectItem& item) {
    for (int i = 0; i < 2 && peek() == '!'; ++i) {
      ++pos;
      if (eat("left")) {
        item.join = JoinType::left;
      } else if (eat("inner")) {
        item.join = JoinType::inner;
      } else {
        auto hint = field_name();
        if (!hint) return false;
        item.hint = *hint;
      }
    }
    return true;
  }

  bool select_end() const { return at_end() || peek() == ',' || peek() == ')'; }

  // Tries three forms in order: a spread (..name(…)), a star, then a relation. A relation is
  // accepted only when the name and its ! suffixes are followed by '('. Otherwise pos returns to
  // the item's start and the same text is read again as a column.
  std::optional<SelectItem> select_item() {
    skip_ws();
    std::size_t start = pos;
    if (eat("..")) {
      SelectItem item;
      item.kind = SelectItem::Kind::spread;
      auto name = field_name();
      if (!name || !embed_params(item)) return std::nullopt;
      item.name = *name;
      if (!select_children(item)) return std::nullopt;
      return item;
    }
    // A star must be the whole item; `*` followed by a column name fails, while `*,id` is
    // accepted.
    if (eat('*')) {
      skip_ws();
      if (!select_end()) {
        error(unexpected() + ", expecting \")\", \",\" or end of input");
        return std::nullopt;
      }
      SelectItem item;
      item.kind = SelectItem::Kind::star;
      item.name = "*";
      return item;
    }
    // A relation: [alias:]name[!hint][!inner](…)
    {
      SelectItem item;
      item.kind = SelectItem::Kind::relation;
      std::size_t save = pos;
      // In `a:b(…)`, a becomes the alias. In `b(…)`, field_name consumes b but no colon follows,
      // so pos is restored and b is read again as the name.
      if (auto alias = field_name(); alias && alias_separator()) {
        item.alias = *alias;
      } else {
        pos = save;
        clear_error();
      }
      auto name = field_name();
      if (name && embed_params(item) && peek() == '(') {
        item.name = *name;
        if (!select_children(item)) return std::nullopt;
        return item;
      }
      pos = start;
      clear_error();
    }
    // A column: [alias:]name[->json][::cast]
    SelectItem item;
    item.kind = SelectItem::Kind::column;
    std::size_t save = pos;
    if (auto alias = field_name(); alias && alias_separator()) {
      item.alias = *alias;
    } else {
      pos = save;
      clear_error();
    }
    auto f = field();
    if (!f) return std::nullopt;
    item.name = f->name;
    item.json_path = f->json_path;
    // The cast name is a run of identifier characters, kept as text without checking it.
    if (eat("::")) {
      std::size_t cast_start = pos;
      while (!at_end() && identifier_char(peek())) ++pos;
      if (pos == cast_start) {
        error(unexpected() + ", expecting letter or digit");
        return std::nullopt;
      }
      item.cast = std::string(s_.substr(cast_start, pos - cast_start));
    }
    skip_ws();
    if (!select_end()) {
      error(unexpected() +
            ", expecting letter, digit, \"-\", \"->>\", \"->\", \"::\", \")\", \",\" or end of "
            "input");
      return std::nullopt;
    }
    return item;
  }

  // Depth is restored before the children's result is checked, and the closing ')' may follow
  // blanks.
  bool select_children(SelectItem& item) {
    if (!expect('(', "\"(\"")) return false;
    if (++depth > kMaxNesting) return error("embedded resources are nested too deeply");
    auto children = select_forest();
    --depth;
    if (!children) return false;
    item.children = std::move(*children);
    skip_ws();
    return expect(')', "\")\"");
  }

  // Reads one or more comma-separated items. An empty text fails inside select_item, so `select=`
  // with no value is refused.
  std::optional<std::vector<SelectItem>> select_forest() {
    std::vector<SelectItem> items;
    for (;;) {
      auto item = select_item();
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skip_ws();
      if (!eat(',')) break;
    }
    return items;
  }

  // ---- filters -----------------------------------------------------------------------

  static std::optional<Operator> simple_operator(std::string_view op) {
    // Operators that take one value after the dot; in, is and the full-text operators are handled
    // separately.
    static constexpr std::pair<std::string_view, Operator> kOps[] = {
        {"eq", Operator::eq},
        {"neq", Operator::neq},
        {"gt", Operator::gt},
        {"gte", Operator::gte},
        {"lt", Operator::lt},
        {"lte", Operator::lte},
        {"like", Operator::like},
        {"ilike", Operator::ilike},
        {"match", Operator::match},
        {"imatch", Operator::imatch},
        {"isdistinct", Operator::isdistinct},
        {"cs", Operator::cs},
        {"cd", Operator::cd},
        {"ov", Operator::ov},
        {"sl", Operator::sl},
        {"sr", Operator::sr},
        {"nxr", Operator::nxr},
        {"nxl", Operator::nxl},
        {"adj", Operator::adj},
    };
    for (auto [name, op_value] : kOps) {
      if (name == op) return op_value;
    }
    return std::nullopt;
  }

  static std::optional<Operator> fts_operator(std::string_view op) {
    if (op == "fts") return Operator::fts;
    if (op == "plfts") return Operator::plfts;
    if (op == "phfts") return Operator::phfts;
    if (op == "wfts") return Operator::wfts;
    return std::nullopt;
  }

  // One element of an in-list or a value inside an and/or tree: a quoted value that
  // ends at ',' or ')', else everything up to the next ',' or ')'.
  std::string delimited_value(bool allow_array) {
    // A quoted value counts only if its closing quote is followed by the end, ',' or ')'.
    // Otherwise the text is re-read raw with its quotes kept. For example, `"b,c",d` gives b,c and
    // stops at the comma, while `"a"b` gives `"a"b`.
    std::size_t start = pos;
    if (peek() == '"') {
      auto q = quoted();
      if (q && (at_end() || peek() == ',' || peek() == ')')) return *q;
      clear_error();
      pos = start;
    }
    // With allow_array, a {…} with no '{' before its first '}' is taken whole, commas included, so
    // `cs.{a,b}` inside a tree keeps both elements. A nested brace falls back to the raw scan.
    if (allow_array && peek() == '{') {
      std::size_t close = s_.find('}', pos);
      std::size_t open = s_.find('{', pos + 1);
      if (close != std::string_view::npos && (open == std::string_view::npos || open > close)) {
        pos = close + 1;
        return std::string(s_.substr(start, pos - start));
      }
    }
    while (!at_end() && peek() != ',' && peek() != ')') ++pos;
    return std::string(s_.substr(start, pos - start));
  }

  // Elements are read with allow_array off. An empty list `()` yields one empty element rather
  // than none.
  bool list_value(std::vector<std::string>& out) {
    skip_ws();
    if (!expect('(', "\"(\"")) return false;
    skip_ws();
    for (;;) {
      out.push_back(delimited_value(false));
      if (!eat(',')) break;
    }
    skip_ws();
    if (!expect(')', "\",\" or \")\"")) return false;
    skip_ws();
    return true;
  }

  // Matches case-insensitively by lowering only A–Z, so NULL and True are accepted. The word is
  // matched as a prefix and anything after it is left for the caller; `nullx` therefore fails
  // later in finish().
  bool trilean(Trilean& out) {
    auto word_is = [&](std::string_view w) {
      if (s_.size() - std::min(pos, s_.size()) < w.size()) return false;
      for (std::size_t i = 0; i < w.size(); ++i) {
        char c = s_[pos + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != w[i]) return false;
      }
      pos += w.size();
      return true;
    };
    if (word_is("null"))
      out = Trilean::null;
    else if (word_is("unknown"))
      out = Trilean::unknown;
    else if (word_is("true"))
      out = Trilean::true_;
    else if (word_is("false"))
      out = Trilean::false_;
    else
      return error(unexpected() + ", expecting null or trilean value (unknown, true, false)");
    return true;
  }

  // [not.]operator.value; `in_tree` selects the and/or tree's value syntax.
  bool op_expression(Filter& f, bool in_tree) {
    if (looking_at("not.")) {
      pos += 4;
      f.negated = true;
    }
    if (eat("in.")) {
      f.op = Operator::in;
      return list_value(f.list);
    }
    if (eat("is.")) {
      f.op = Operator::is;
      return trilean(f.trilean);
    }
    // The operator name is first read up to '.' or '(' to spot a full-text operator with a
    // configuration, as in fts(english).word. Any other operator name is then re-read up to '.'
    // only.
    std::size_t start = pos;
    while (!at_end() && peek() != '.' && peek() != '(') ++pos;
    std::string_view name = s_.substr(start, pos - start);
    if (auto fts = fts_operator(name)) {
      f.op = *fts;
      if (eat('(')) {  // text search configuration: only syntax here
        while (!at_end() && identifier_char(peek())) ++pos;
        if (!expect(')', "\")\"")) return false;
      }
    } else {
      pos = start;
      while (!at_end() && peek() != '.') ++pos;
      name = s_.substr(start, pos - start);
      auto op = simple_operator(name);
      // A text with no dot has no operator, so the error points at its start; otherwise the name
      // is reported as unknown, for example `foo.1`.
      if (!op) {
        if (at_end()) {
          pos = start;
          return error(unexpected() + ", expecting operator (eq, gt, ...)");
        }
        return error("unknown single value operator " + std::string(name));
      }
      f.op = *op;
    }
    if (!expect('.', "delimiter (.)")) return false;
    // Inside a tree the value stops at ',' or ')'. A top-level filter takes the entire rest of the
    // text, so `eq.a,b)` has the value a,b).
    if (in_tree) {
      f.value = delimited_value(true);
    } else {
      f.value = std::string(rest());
      pos = s_.size();
    }
    return true;
  }

  bool logic_tree(LogicTree& tree) {
    // Each level raises depth on entry and lowers it after its closing parenthesis.
    if (++depth > kMaxNesting) return error("and/or trees are nested too deeply");
    if (looking_at("not.")) {
      pos += 4;
      tree.negated = true;
    }
    if (eat("and")) {
      tree.is_and = true;
    } else if (eat("or")) {
      tree.is_and = false;
    } else {
      return error(unexpected() + ", expecting logic operator (and, or)");
    }
    skip_ws();
    if (!expect('(', "\"(\"")) return false;
    skip_ws();
    // Each child is a nested tree when starts_tree() sees [not.]and( or [not.]or(, and otherwise a
    // filter written field.op.value.
    for (;;) {
      LogicNode node;
      if (starts_tree()) {
        LogicTree sub;
        if (!logic_tree(sub)) return false;
        node.tree.push_back(std::move(sub));
      } else {
        Filter f;
        auto fld = field();
        if (!fld) return false;
        f.field = std::move(*fld);
        if (!expect('.', "delimiter (.)")) return false;
        if (!op_expression(f, true)) return false;
        node.filter = std::move(f);
      }
      tree.children.push_back(std::move(node));
      skip_ws();
      if (!eat(',')) break;
      skip_ws();
    }
    if (!expect(')', "\",\" or \")\"")) return false;
    skip_ws();
    --depth;
    return true;
  }

  // Pure lookahead that leaves pos unchanged. Blanks may stand between the word and '(', so `or (`
  // starts a tree, while the column order is a filter because no '(' follows its leading `or`.
  bool starts_tree() const {
    std::size_t p = pos;
    if (s_.substr(p, 4) == "not.") p += 4;
    if (s_.substr(p, 3) == "and")
      p += 3;
    else if (s_.substr(p, 2) == "or")
      p += 2;
    else
      return false;
    while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
    return p < s_.size() && s_[p] == '(';
  }

  // ---- order ---------------------------------------------------------------------------

  bool order_term(OrderTerm& term) {
    // First tries relation(field): if a name is followed by '(', that name is an embedded relation
    // and the field inside is the sort key. Otherwise pos returns and the text is read as a plain
    // field. The direction and nulls suffixes are optional, and unset ones keep OrderTerm's
    // defaults.
    skip_ws();
    std::size_t start = pos;
    auto name = field_name();
    if (!name) return false;
    if (peek() == '(') {
      ++pos;
      auto f = field();
      if (!f || !expect(')', "\")\"")) return false;
      term.relation = *name;
      term.field = *f;
    } else {
      pos = start;
      auto f = field();
      if (!f) return false;
      term.field = *f;
    }
    if (eat(".asc")) {
      term.descending = false;
    } else if (eat(".desc")) {
      term.descending = true;
    }
    if (eat(".nullsfirst")) {
      term.nulls_first = true;
    } else if (eat(".nullslast")) {
      term.nulls_first = false;
    }
    skip_ws();
    if (!at_end() && peek() != ',') {
      return error(
          unexpected() +
          ", expecting \"asc\", \"desc\", \"nullsfirst\", \"nullslast\", \",\" or end of input");
    }
    return true;
  }

 private:
  std::string_view s_;
};

template <class T>
Expected<T, ApiError> finish(Parser& p, std::optional<T> value, std::string_view what,
                             std::string_view text) {
  // Also fails when a rule succeeded but text remains. For example, the select `id)` stops at ')'
  // and fails here expecting end of input. The reported position is 1-based.
  if (value && !p.fail && !p.at_end()) p.error(p.unexpected() + ", expecting end of input");
  if (!value || p.fail) {
    std::size_t at = p.fail ? p.fail->at : p.pos;
    std::string why = p.fail ? p.fail->why : "unknown parse error";
    return api_error(ErrorKind::unparsable, {std::string(what) + " (" + std::string(text) + ")",
                                             std::to_string(at + 1), why});
  }
  return std::move(*value);
}

// Always returns at least one part, and empty parts are kept: `a..b` gives a, an empty part and b.
std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether a value reads as a filter ("eq.1", "not.x.y", "is.null", "in.(…)", "fts(…).x").
bool has_operator(std::string_view value) {
  // For a key without a dot, decides whether the value is a filter or a function argument. For
  // example, eq.1, not.x and in.(a) are filters, while eq alone or plain text is not.
  auto parts = split_dots(value);
  if (parts[0] == "not" && parts.size() >= 2) return true;
  if (parts[0] == "is" || parts[0] == "in") return parts.size() >= 2;
  if (parts.size() >= 2 && (Parser::simple_operator(parts[0]) || Parser::fts_operator(parts[0])))
    return true;
  auto paren = value.find('(');
  return paren != std::string_view::npos &&
         Parser::fts_operator(value.substr(0, paren)).has_value();
}

// "a.b.c" as a path of field names (the filter key `messages.deleted_at`).
Expected<std::vector<std::string>, ApiError> parse_tree_path(std::string_view key,
                                                             bool* json_path) {
  // Dots separate embed names, and the last name is the column. A JSON arrow after the last name
  // ends the path and only sets *json_path. A quoted name may itself contain dots.
  Parser p(key);
  std::vector<std::string> names;
  std::optional<std::vector<std::string>> out;
  for (;;) {
    auto name = p.field_name();
    if (!name) break;
    names.push_back(*name);
    if (!p.eat('.')) {
      if (p.looking_at("->")) {
        if (!p.json_path()) break;
        if (json_path) *json_path = true;
      }
      out = names;
      break;
    }
  }
  return finish(p, std::move(out), "tree path", key);
}

// Accepts only a decimal whole number filling the value, with no '+' and no spaces. A number
// beyond int64 fails as unparsable, and a negative one as an unsatisfiable range.
Expected<std::int64_t, ApiError> parse_count(std::string_view name, std::string_view value) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc{} || end != value.data() + value.size()) {
    return api_error(ErrorKind::unparsable,
                     {std::string(name) + " parameter (" + std::string(value) + ")", "1",
                      "expecting a whole number"});
  }
  if (n < 0) {
    return api_error(ErrorKind::range_unsatisfiable, {name == "limit" ? "Limit" : "Offset"});
  }
  return n;
}

// Finds the range of an embed path or appends an empty one, so a limit and an offset on the same
// path fill one Range.
Range& range_at(QueryParams& q, const EmbedPath& path) {
  for (auto& [p, r] : q.ranges) {
    if (p == path) return r;
  }
  q.ranges.emplace_back(path, Range{});
  return q.ranges.back().second;
}

}  // namespace

Expected<std::vector<SelectItem>, ApiError> parse_select(std::string_view text) {
  Parser p(text);
  auto forest = p.select_forest();
  return finish(p, std::move(forest), "select parameter", text);
}

Expected<Filter, ApiError> parse_filter_value(std::string_view field, std::string_view value) {
  (void)field;
  Parser p(value);
  Filter f;
  std::optional<Filter> out;
  if (p.op_expression(f, false)) out = std::move(f);
  return finish(p, std::move(out), "filter", value);
}

Expected<LogicTree, ApiError> parse_logic(std::string_view op, std::string_view value) {
  // The operator word (and, or, not.and or not.or) is put in front of the value so the tree rule
  // can read `or(…)` whole. Errors quote only the value, but their positions count from the start
  // of the combined text.
  std::string text = std::string(op) + std::string(value);
  Parser p(text);
  LogicTree tree;
  std::optional<LogicTree> out;
  if (p.logic_tree(tree)) out = std::move(tree);
  return finish(p, std::move(out), "logic tree", value);
}

Expected<std::vector<OrderTerm>, ApiError> parse_order(std::string_view text) {
  Parser p(text);
  std::vector<OrderTerm> terms;
  std::optional<std::vector<OrderTerm>> out;
  for (;;) {
    OrderTerm term;
    if (!p.order_term(term)) break;
    terms.push_back(std::move(term));
    if (!p.eat(',')) {
      out = std::move(terms);
      break;
    }
  }
  return finish(p, std::move(out), "order", text);
}

Expected<QueryParams, ApiError> parse_query_params(std::string_view raw_query) {
  auto decoded = http::parse_query(raw_query);
  // Fails as a whole on bad percent-encoding or a NUL character, before any key is read.
  if (!decoded) {
    return api_error(ErrorKind::unparsable,
                     {"query string", "1", "malformed percent-encoding or a NUL character"});
  }
  QueryParams q;
  bool have_select = false;
  for (auto& [key, value] : *decoded) {
    if (key == "select") {
      // Only the first select counts; later ones are ignored, not refused.
      if (have_select) continue;
      have_select = true;
      auto select = parse_select(value);
      if (!select) return select.error();
      q.select = std::move(*select);
      continue;
    }
    if (key == "columns") {
      Parser p(value);
      std::vector<std::string> names;
      std::optional<std::vector<std::string>> out;
      for (;;) {
        p.skip_ws();
        auto name = p.field_name();
        if (!name) break;
        names.push_back(*name);
        p.skip_ws();
        if (!p.eat(',')) {
          out = std::move(names);
          break;
        }
      }
      auto cols = finish(p, std::move(out), "columns parameter", value);
      if (!cols) return cols.error();
      q.columns = std::move(*cols);
      continue;
    }
    // Its value is not read; only its presence is recorded, and the write planner refuses it.
    if (key == "on_conflict") {
      q.on_conflict = true;
      continue;
    }
    // Keys are routed by their last dot part, so `message_attachments.limit` sets that embed's
    // limit. For and/or, a `not` part before the last marks negation rather than a path step, so
    // `not.or` is a negated tree on the root.
    auto parts = split_dots(key);
    std::string_view last = parts.back();
    if (last == "order" || last == "limit" || last == "offset" || last == "and" || last == "or") {
      EmbedPath path;
      bool negated = false;
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if ((last == "and" || last == "or") && parts[i] == "not") {
          negated = true;
          continue;
        }
        if (parts[i].empty())
          return api_error(ErrorKind::unparsable, {"tree path (" + key + ")", "1", "empty name"});
        path.emplace_back(parts[i]);
      }
      if (last == "order") {
        auto terms = parse_order(value);
        if (!terms) return terms.error();
        q.order.emplace_back(std::move(path), std::move(*terms));
      } else if (last == "limit" || last == "offset") {
        // An empty limit or offset is skipped as if absent.
        if (value.empty()) continue;
        auto n = parse_count(last, value);
        if (!n) return n.error();
        auto& range = range_at(q, path);
        (last == "limit" ? range.limit : range.offset) = *n;
      } else {
        auto tree = parse_logic(std::string(negated ? "not." : "") + std::string(last), value);
        if (!tree) return tree.error();
        q.logic.emplace_back(std::move(path), std::move(*tree));
      }
      continue;
    }
    // A key with a dot is always a filter. Otherwise the key is a filter only if its value looks
    // like an operator expression, and else it becomes a function argument.
    bool is_filter = key.find('.') != std::string::npos || has_operator(value);
    if (!is_filter) {
      // The publishable key may travel in the query; it is never a function argument.
      if (key != "apikey") q.arguments.emplace_back(key, value);
      continue;
    }
    // The path's last name is the column, and the earlier names are the embed path the filter
    // belongs to: messages.deleted_at gives the path [messages] and the field deleted_at.
    bool json_path = false;
    auto path = parse_tree_path(key, &json_path);
    if (!path) return path.error();
    auto filter = parse_filter_value(key, value);
    if (!filter) return filter.error();
    filter->field.name = path->back();
    filter->field.json_path = json_path;
    path->pop_back();
    q.filters.emplace_back(std::move(*path), std::move(*filter));
  }
  // Without a select key the query selects *.
  if (!have_select) {
    SelectItem star;
    star.kind = SelectItem::Kind::star;
    star.name = "*";
    q.select.push_back(std::move(star));
  }
  return q;
}

}  // namespace tessivo::rest
