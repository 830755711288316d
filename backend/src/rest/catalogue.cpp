/*
 * Turns one JSON document, built by a single PostgreSQL catalogue query over schema `public`, into
 * the Catalogue that the REST planner looks names up in. Catalogue::load runs kCatalogueQuery,
 * reads its one text cell and passes it to catalogue_from_json along with a quoting function built
 * on the connection's PQescapeIdentifier. Each identifier is therefore quoted once, at load time,
 * and stored beside its plain name. The parse fills the tables, the foreign keys and the callable
 * functions. The lookup methods only search these containers and hand back pointers into them or
 * copies.
 */
#include "rest/catalogue.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "db/connection.h"

namespace tessivo::rest {
namespace {

// One document with everything the planner needs from schema `public`. Column and
// argument order is kept (ordinality), since keys and arguments are matched by name
// but `*` lists columns in table order.
constexpr std::string_view kCatalogueQuery = R"sql(
select json_build_object(
  'tables', (
    select coalesce(json_agg(json_build_object(
      'name', c.relname,
      'columns', (
        select coalesce(json_agg(json_build_object('name', a.attname,
                                                   'type', format_type(a.atttypid, a.atttypmod))
                                 order by a.attnum), '[]')
        from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped),
      'unique', (
        select coalesce(json_agg((
          select json_agg(a.attname order by k.i)
          from unnest(con.conkey) with ordinality k(n, i)
          join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n)), '[]')
        from pg_constraint con where con.conrelid = c.oid and con.contype in ('p', 'u')))), '[]')
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'f', 'p')),
  'foreign_keys', (
    select coalesce(json_agg(json_build_object(
      'name', con.conname, 'table', c.relname, 'ref_table', rc.relname,
      'columns', (
        select json_agg(a.attname order by k.i)
        from unnest(con.conkey) with ordinality k(n, i)
        join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n),
      'ref_columns', (
        select json_agg(a.attname order by k.i)
        from unnest(con.confkey) with ordinality k(n, i)
        join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n))), '[]')
    from pg_constraint con
    join pg_class c on c.oid = con.conrelid
    join pg_namespace n on n.oid = c.relnamespace
    join pg_class rc on rc.oid = con.confrelid
    join pg_namespace rn on rn.oid = rc.relnamespace
    where con.contype = 'f' and n.nspname = 'public' and rn.nspname = 'public'),
  'functions', (
    select coalesce(json_agg(json_build_object(
      'name', p.proname,
      'set', p.proretset,
      'return_type', format_type(p.prorettype, null),
      'return_kind', t.typtype::text,
      'return_columns', case when t.typrelid <> 0 then (
        select coalesce(json_agg(json_build_object('name', a.attname,
                                                   'type', format_type(a.atttypid, a.atttypmod))
                                 order by a.attnum), '[]')
        from pg_attribute a where a.attrelid = t.typrelid and a.attnum > 0 and not a.attisdropped) end,
      'defaults', p.pronargdefaults,
      'variadic', p.provariadic <> 0,
      'args', (
        select coalesce(json_agg(json_build_object(
                 'name', coalesce(p.proargnames[k.i], ''),
                 'type', format_type(k.t, null),
                 'mode', coalesce(p.proargmodes[k.i]::text, 'i')) order by k.i), '[]')
        from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality k(t, i)))), '[]')
    from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace
    join pg_type t on t.oid = p.prorettype
    where n.nspname = 'public' and p.prokind = 'f')
)::text
)sql";

// Keeps the array's order, which the query sets to attnum order. A value that is not an array
// gives no columns.
std::vector<Column> columns_from(const nlohmann::json& list,
                                 const std::function<std::string(std::string_view)>& quote) {
  std::vector<Column> out;
  if (!list.is_array()) return out;
  for (const auto& c : list) {
    Column col;
    // json::at() throws when a key is missing, so a malformed entry aborts the whole parse.
    col.name = c.at("name").get<std::string>();
    // Both spellings are made once here: `ident` names the column in SQL, and `literal` carries
    // the name as a string value.
    col.ident = quote(col.name);
    col.literal = sql_literal(col.name);
    col.type = c.at("type").get<std::string>();
    out.push_back(std::move(col));
  }
  return out;
}

// Reads one key's column list. A value that is not an array, such as a JSON null, gives an empty
// list.
std::vector<std::string> names_from(const nlohmann::json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& n : list) out.push_back(n.get<std::string>());
  return out;
}

}  // namespace

// Doubles each single quote and wraps the whole in quotes, so it's becomes 'it''s'. No other
// character is changed.
std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Linear, case-sensitive search. The result points into `columns`, or is nullptr when no column
// has that name.
const Column* Table::column(std::string_view wanted) const {
  for (const auto& c : columns) {
    if (c.name == wanted) return &c;
  }
  return nullptr;
}

// True when some unique key has all its columns in `cols`. Order and extra columns don't matter:
// with primary key {id}, the list {name, id} counts as unique.
bool Table::is_unique(const std::vector<std::string>& cols) const {
  return std::any_of(unique_keys.begin(), unique_keys.end(), [&](const auto& key) {
    return std::all_of(key.begin(), key.end(), [&](const std::string& k) {
      return std::find(cols.begin(), cols.end(), k) != cols.end();
    });
  });
}

// The map's key type is std::string with no transparent hash, so the lookup needs a std::string.
const Table* Catalogue::table(std::string_view name) const {
  auto it = tables.find(std::string(name));
  return it == tables.end() ? nullptr : &it->second;
}

// Gives every overload with this name, so more than one result means overloading and none means
// unknown.
std::vector<const Function*> Catalogue::functions(std::string_view name) const {
  std::vector<const Function*> out;
  auto [begin, end] = function_map.equal_range(std::string(name));
  for (auto it = begin; it != end; ++it) out.push_back(&it->second);
  return out;
}

// Tests each foreign key in both directions. For orders.customer_id → customers.id, from=orders
// and to=customers gives parent [customer_id], target [id], to_one. From customers to orders gives
// parent [id], target [customer_id], and to_one only if customer_id is unique in orders. A
// self-referencing key matches both branches and yields two relationships.
std::vector<Relationship> Catalogue::relationships(const Table& from, const Table& to,
                                                   const std::optional<std::string>& hint) const {
  std::vector<Relationship> out;
  // A hint matches the constraint's name or any column on either side. The hint "customer_id"
  // therefore keeps every key that uses that column.
  auto matches_hint = [&](const ForeignKey& fk) {
    if (!hint) return true;
    if (*hint == fk.name) return true;
    auto in = [&](const std::vector<std::string>& cols) {
      return std::find(cols.begin(), cols.end(), *hint) != cols.end();
    };
    return in(fk.columns) || in(fk.ref_columns);
  };
  for (const auto& fk : foreign_keys) {
    if (!matches_hint(fk)) continue;
    if (fk.table == from.name && fk.ref_table == to.name) {
      // The parent holds the key: many-to-one.
      out.push_back(Relationship{&to, fk.columns, fk.ref_columns, true, fk.name});
    }
    if (fk.ref_table == from.name && fk.table == to.name) {
      // The embedded table holds the key: one-to-many (one-to-one when the key is unique).
      out.push_back(
          Relationship{&to, fk.ref_columns, fk.columns, to.is_unique(fk.columns), fk.name});
    }
  }
  return out;
}

Catalogue catalogue_from_json(std::string_view text,
                              const std::function<std::string(std::string_view)>& quote) {
  // Throws nlohmann::json::parse_error on text that is not JSON.
  auto doc = nlohmann::json::parse(text);
  Catalogue cat;
  for (const auto& t : doc.at("tables")) {
    Table table;
    table.name = t.at("name").get<std::string>();
    // Schema and name are quoted separately and then joined with a dot.
    table.ident = quote("public") + "." + quote(table.name);
    table.columns = columns_from(t.at("columns"), quote);
    for (const auto& key : t.at("unique")) table.unique_keys.push_back(names_from(key));
    // emplace keeps the first entry if a name repeats.
    cat.tables.emplace(table.name, std::move(table));
  }
  for (const auto& f : doc.at("foreign_keys")) {
    ForeignKey fk;
    fk.name = f.at("name").get<std::string>();
    fk.table = f.at("table").get<std::string>();
    fk.ref_table = f.at("ref_table").get<std::string>();
    fk.columns = names_from(f.at("columns"));
    fk.ref_columns = names_from(f.at("ref_columns"));
    cat.foreign_keys.push_back(std::move(fk));
  }
  for (const auto& f : doc.at("functions")) {
    Function fn;
    fn.name = f.at("name").get<std::string>();
    fn.ident = quote("public") + "." + quote(fn.name);
    fn.variadic = f.at("variadic").get<bool>();
    bool set = f.at("set").get<bool>();
    std::string return_type = f.at("return_type").get<std::string>();
    std::string kind = f.at("return_kind").get<std::string>();
    std::vector<Column> outputs;
    bool callable = true;
    // Modes i, b and v are inputs, and o, b and t are outputs, so an INOUT (b) argument lands in
    // both lists. The query supplies 'i' when pg_proc lists no modes.
    for (const auto& a : f.at("args")) {
      std::string mode = a.at("mode").get<std::string>();
      std::string name = a.at("name").get<std::string>();
      std::string type = a.at("type").get<std::string>();
      if (mode == "i" || mode == "b" || mode == "v") {
        // Arguments travel by name; a function with an unnamed input cannot be called.
        if (name.empty()) callable = false;
        fn.params.push_back(Function::Param{name, quote(name), type, false});
      }
      if (mode == "o" || mode == "b" || mode == "t") {
        outputs.push_back(Column{name, quote(name), sql_literal(name), type});
      }
    }
    // PostgreSQL's defaults belong to the last inputs, so they are marked from the end. With
    // params (a, b, c) and 2 defaults, b and c get has_default. The bound on params.size() stops a
    // larger count from going below index zero.
    std::size_t defaults = f.at("defaults").get<std::size_t>();
    for (std::size_t i = 0; i < defaults && i < fn.params.size(); ++i) {
      fn.params[fn.params.size() - 1 - i].has_default = true;
    }
    // The order matters. void and record are themselves pseudo-types (typtype 'p'), so they must
    // be handled before the `kind == "p"` refusal. A named composite or table type has
    // return_columns and takes the row branch before the record branch.
    if (return_type == "void") {
      fn.returns = Function::Returns::nothing;
    } else if (!f.at("return_columns").is_null()) {
      fn.columns = columns_from(f.at("return_columns"), quote);
      fn.returns = set ? Function::Returns::row_set : Function::Returns::row;
    } else if (return_type == "record") {
      // A record with OUT or TABLE columns gets its shape from them. Without them, nothing
      // describes the result.
      if (outputs.empty()) callable = false;  // `setof record`: no shape to describe
      fn.columns = std::move(outputs);
      fn.returns = set ? Function::Returns::row_set : Function::Returns::row;
    } else if (kind == "p") {
      callable = false;  // trigger, internal, any…
    } else {
      fn.returns = set ? Function::Returns::scalar_set : Function::Returns::scalar;
    }
    // Uncallable functions are never stored, so lookups treat them as unknown. The multimap keeps
    // every overload under one name.
    if (callable) cat.function_map.emplace(fn.name, std::move(fn));
  }
  cat.loaded_at = std::chrono::steady_clock::now();
  return cat;
}

Catalogue Catalogue::load(db::Connection& conn) {
  auto result = conn.exec(kCatalogueQuery);
  auto text = result.get(0, 0);
  // Captures `conn` by reference. It is used only during the synchronous call below.
  auto quote = [&conn](std::string_view name) {
    char* escaped = PQescapeIdentifier(conn.native(), name.data(), name.size());
    // PQescapeIdentifier returns null on failure, for example on a name that is not valid in the
    // connection's encoding.
    if (!escaped) throw std::runtime_error("cannot quote an identifier of the catalogue");
    // Frees libpq's buffer with PQfreemem once the copy is made, and also if making it throws.
    std::unique_ptr<char, decltype(&PQfreemem)> owner(escaped, &PQfreemem);
    return std::string(escaped);
  };
  return catalogue_from_json(text.value_or("{}"), quote);
}

}  // namespace tessivo::rest
