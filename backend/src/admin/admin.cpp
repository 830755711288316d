/*
 * Carries out the admin subcommands against the database named in the settings. run matches the
 * command word and its argument count, and each command opens its own connection through connect,
 * reports problems on stderr and returns an exit status: most use 2 for wrong usage, 1 for a
 * failure and 0 on success. Database errors arrive as db::QueryError and are worded by describe.
 * reset drops the schemas, empties the storage folder and then calls migrate, so a reset database
 * is rebuilt the same way the migrate command builds one.
 */
#include "admin/admin.h"

#include <filesystem>
#include <iostream>

#include "auth/accounts.h"
#include "auth/rules.h"
#include "db/connection.h"
#include "db/migrate.h"
#include "storage/put_model.h"
#include "util/crypto.h"

namespace tessivo::admin {
namespace {

// The demo channel has a fixed id so that running seed-demo again finds it.
constexpr std::string_view kDemoChannel = "6a7e5c1d-0d3b-4c55-9f1e-5eed0de70001";

// Prints the reason and gives null on any failure, so callers only need to return 1. A connection
// that cannot be made is reported with its failure text, not thrown.
std::unique_ptr<db::Connection> connect(const Settings& settings) {
  if (settings.database_url.empty()) {
    std::cerr << "admin: no database (set TESSIVO_DATABASE_URL or --database-url)\n";
    return nullptr;
  }
  auto conn = std::make_unique<db::Connection>(settings.database_url);
  if (!conn->ok()) {
    std::cerr << "admin: cannot reach the database: " << conn->failure() << "\n";
    return nullptr;
  }
  return conn;
}

// The message, with the SQLSTATE in parentheses when there is one; a unique violation reads
// "<message> (23505)". With an empty sqlstate only the message is shown.
std::string describe(const db::QueryError& e) {
  const auto& err = e.error();
  return err.message + (err.sqlstate.empty() ? "" : " (" + err.sqlstate + ")");
}

int migrate(const Settings& settings) {
  auto conn = connect(settings);
  if (!conn) return 1;
  try {
    auto files = db::load_migrations(settings.sql_dir);
    auto report = db::migrate(*conn, files);
    for (const auto& name : report.applied) std::cout << "applied " << name << "\n";
    std::cout << "migrations: " << report.applied.size() << " applied, " << report.already_applied
              << " already in place\n";
    // The login password is set only when one was given, so a plain migrate leaves an existing one
    // unchanged.
    if (!settings.authenticator_password.empty()) {
      db::set_authenticator_password(*conn, settings.authenticator_password);
      std::cout << "login role 'authenticator' is ready\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "admin migrate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int create_dm(const Settings& settings, const std::string& first, const std::string& second) {
  // Both addresses are normalised before they are compared, so two spellings that normalize_email
  // maps to one form count as the same person. An address that does not normalise is a usage error
  // (2).
  auto a = auth::normalize_email(first), b = auth::normalize_email(second);
  if (!a || !b) {
    std::cerr << "admin create-dm: give two e-mail addresses\n";
    return 2;
  }
  if (*a == *b) {
    std::cerr << "admin create-dm: a direct conversation needs two different people\n";
    return 2;
  }
  auto conn = connect(settings);
  if (!conn) return 1;
  try {
    // The lambda yields the conversation id, or nullopt when either account is missing; nullopt
    // makes the command exit with 1.
    auto id = db::in_transaction(*conn, [&]() -> std::optional<std::string> {
      auto ua = auth::find_user_by_email(*conn, *a);
      auto ub = auth::find_user_by_email(*conn, *b);
      if (!ua || !ub) {
        std::cerr << "admin create-dm: no account with the address " << (!ua ? *a : *b) << "\n";
        return std::nullopt;
      }
      auto r = conn->exec("select private.create_dm($1::uuid, $2::uuid)",
                          {(*ua)["id"].get<std::string>(), (*ub)["id"].get<std::string>()});
      // private.create_dm answers with a single value, the conversation's id, read from the first
      // row and column.
      return std::string(*r.get(0, 0));
    });
    if (!id) return 1;
    std::cout << "direct conversation " << *id << " between " << *a << " and " << *b << "\n";
  } catch (const db::QueryError& e) {
    std::cerr << "admin create-dm: " << describe(e) << "\n";
    return 1;
  }
  return 0;
}

// Runs statements as a signed-in user would, so the demo messages go through the
// same send_message checks as a client's.
void as_user(db::Connection& conn, const std::string& user_id) {
  // With true as its third argument, set_config keeps the claims only for the current transaction,
  // as set local does for the role. The claims carry sub and role the way a client's token would.
  nlohmann::json claims = {{"sub", user_id}, {"role", "authenticated"}};
  conn.exec("select set_config('request.jwt.claims', $1, true)", {claims.dump()});
  conn.exec("set local role authenticated");
}

// Picks 18 letters through crypto::random_below; sizeof minus one leaves out the terminating null,
// so the null is never picked. A dash goes before the 7th and the 13th letter, giving three groups
// of six, for example "abcdef-ghjkmn-pqrstu", 20 characters in all.
std::string new_password() {
  // 18 characters from a 32-letter alphabet without look-alikes: about 90 bits.
  static constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
  std::string out;
  for (int i = 0; i < 18; ++i) {
    if (i > 0 && i % 6 == 0) out.push_back('-');
    out.push_back(kAlphabet[crypto::random_below(sizeof kAlphabet - 1)]);
  }
  return out;
}

int seed_demo(const Settings& settings) {
  auto conn = connect(settings);
  if (!conn) return 1;
  struct Demo {
    std::string email, name, password, id;
  };
  std::vector<Demo> people = {{"ada@demo.tessivo.example", "Ada Lindqvist", new_password(), ""},
                              {"ben@demo.tessivo.example", "Ben Okafor", new_password(), ""}};
  struct Line {
    int who;
    std::string conversation, body;
  };
  std::vector<Line> lines;
  try {
    // One transaction holds the accounts, the channel, Ben's membership, the direct conversation
    // and the choice of messages. The messages themselves are sent afterwards.
    db::in_transaction(*conn, [&] {
      for (auto& p : people) {
        auto existing = auth::find_user_by_email(*conn, p.email);
        if (existing) {
          // Running the seed again hands out fresh passwords; the old ones were printed
          // once and are not kept anywhere.
          p.id = (*existing)["id"];
          conn->exec(
              "update auth.users set encrypted_password = $2, "
              "email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1::uuid",
              {p.id, auth::hash_password(p.password)});
        } else {
          auto user = auth::insert_user(*conn, p.email, auth::hash_password(p.password),
                                        {{"display_name", p.name}}, true);
          p.id = user["id"];
        }
      }
      // fresh is true only when the demo channel does not exist yet. It decides both whether the
      // channel is created and whether messages are queued, so a second run adds no duplicate
      // messages.
      bool fresh = conn->exec("select 1 from public.conversations where id = $1::uuid",
                              {std::string(kDemoChannel)})
                       .rows() == 0;
      if (fresh) {
        conn->exec(
            "insert into public.conversations (id, kind, name, topic, created_by) "
            "values ($1::uuid, 'channel', 'Deck crew', 'Watches, weather and the galley rota', "
            "$2::uuid)",
            {std::string(kDemoChannel), people[0].id});
      }
      // Ada is recorded as the channel's creator, and only Ben is added as a member here. on
      // conflict do nothing keeps a rerun from failing on a membership that already exists.
      conn->exec(
          "insert into public.conversation_members (conversation_id, user_id, role) "
          "values ($1::uuid, $2::uuid, 'member') on conflict do nothing",
          {std::string(kDemoChannel), people[1].id});
      auto dm =
          conn->exec("select private.create_dm($1::uuid, $2::uuid)", {people[0].id, people[1].id});
      // This id is the conversation of the last two demo lines.
      std::string dm_id(*dm.get(0, 0));
      if (fresh) {
        lines = {
            {0, std::string(kDemoChannel),
             "Morning all! Wind is backing to the south-west, 18 knots."},
            {1, std::string(kDemoChannel), "Thanks Ada. I'll take the **second watch** tonight."},
            {0, std::string(kDemoChannel),
             "Galley rota is pinned in the mess. Bread day is Thursday."},
            {1, dm_id, "Can you send me the chart for tomorrow's approach when the link is up?"},
            {0, dm_id, "Will do, it's queued and goes out as soon as we have a connection."},
        };
      }
    });
    // One transaction per message, so each gets its own time.
    for (const auto& line : lines) {
      // The claims and role that as_user sets end with the transaction, so they are set again
      // inside each message's transaction, and the connection falls back to its own role after it.
      db::in_transaction(*conn, [&] {
        as_user(*conn, people[line.who].id);
        conn->exec(
            "select public.send_message(gen_random_uuid(), $1::uuid, $2, now(), '[]'::jsonb)",
            {line.conversation, line.body});
      });
    }
  } catch (const db::QueryError& e) {
    std::cerr << "admin seed-demo: " << describe(e) << "\n";
    return 1;
  }
  // Reached only when no QueryError was thrown; a failure returns before any password is printed.
  std::cout << "demo accounts (passwords are shown once):\n";
  for (const auto& p : people)
    std::cout << "  " << p.email << "  " << p.password << "  (" << p.name << ")\n";
  std::cout << "channel \"Deck crew\" with both, and a direct conversation between them\n";
  return 0;
}

bool is_local_database(const std::string& url) {
  auto host_start = url.find("://");
  if (host_start == std::string::npos)
    return url.find("host=") == std::string::npos || url.find("host=127.") != std::string::npos ||
           url.find("host=localhost") != std::string::npos ||
           url.find("host=/") != std::string::npos;
  auto rest = url.substr(host_start + 3);
  if (auto at = rest.find('@'); at != std::string::npos) rest = rest.substr(at + 1);
  return rest.starts_with("127.") || rest.starts_with("localhost") || rest.starts_with("[::1]") ||
         rest.starts_with("/") || rest.starts_with("%2F");
}

int reset(const Settings& settings, bool confirmed) {
  if (!confirmed) {
    std::cerr << "admin reset deletes every account, conversation, message and stored file of this "
                 "backend; run it again with --yes to go ahead\n";
    return 2;
  }
  // The host check comes before any connection is opened, so a remote database is never touched.
  if (!is_local_database(settings.database_url)) {
    std::cerr << "admin reset: only for a database on this machine\n";
    return 2;
  }
  auto conn = connect(settings);
  if (!conn) return 1;
  try {
    db::in_transaction(*conn, [&] {
      conn->exec_script(
          "drop schema if exists tessivo, private, storage, auth, realtime cascade;"
          "drop schema if exists public cascade;"
          "create schema public authorization pg_database_owner;"
          "grant usage on schema public to public;");
    });
  } catch (const db::QueryError& e) {
    std::cerr << "admin reset: " << describe(e) << "\n";
    return 1;
  }
  if (!settings.storage_dir.empty()) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::weakly_canonical(settings.storage_dir, ec);
    // weakly_canonical resolves the folder. has_relative_path is false for a bare root such as
    // "/", so a root is never emptied. Only the folder's entries are removed, and the folder
    // itself is kept.
    if (!ec && std::filesystem::is_directory(dir) && dir.has_relative_path()) {
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(entry.path(), ec);
      std::cout << "emptied the storage folder " << dir.string() << "\n";
    }
  }
  std::cout << "database emptied; applying the migrations again\n";
  return migrate(settings);
}

}  // namespace

std::string usage() {
  return "admin commands (with the database owner's TESSIVO_DATABASE_URL):\n"
         "  admin migrate                  apply new migrations from the SQL folder\n"
         "  admin create-dm <email> <email>  the direct conversation of two accounts\n"
         "  admin seed-demo                two demo accounts (passwords printed), a channel,\n"
         "                                 a direct conversation and a few messages\n"
         "  admin reset --yes              wipe a local backend's data and migrate again\n"
         "  admin put-model <folder> [<name>]  store the files under <folder> in bucket ml-models\n"
         "                                 as <name>/<path> (name: isnet-general/440dea96)\n";
}

// Each command is taken only with its exact number of arguments. reset takes zero or one extra
// word and goes ahead only when that word is --yes, so "admin reset" on its own explains itself
// and exits with 2.
int run(const std::vector<std::string>& args, const Settings& settings) {
  if (args.empty()) {
    std::cerr << usage();
    return 2;
  }
  const std::string& command = args[0];
  if (command == "migrate" && args.size() == 1) return migrate(settings);
  if (command == "create-dm" && args.size() == 3) return create_dm(settings, args[1], args[2]);
  if (command == "seed-demo" && args.size() == 1) return seed_demo(settings);
  if (command == "put-model" && (args.size() == 2 || args.size() == 3)) {
    auto conn = connect(settings);
    if (!conn) return 1;
    // Without a second argument the model is stored under storage::kDefaultModelName.
    std::string name = args.size() == 3 ? args[2] : std::string(storage::kDefaultModelName);
    return storage::put_model(settings, *conn, args[1], name, std::cout, std::cerr);
  }
  if (command == "reset" && args.size() <= 2)
    return reset(settings, args.size() == 2 && args[1] == "--yes");
  std::cerr << "admin: unknown command or wrong arguments\n" << usage();
  return 2;
}

}  // namespace tessivo::admin
