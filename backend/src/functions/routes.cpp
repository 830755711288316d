#include "functions/routes.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "auth/caller.h"
#include "db/pool.h"
#include "functions/request.h"
#include "settings/settings.h"
#include "storage/store.h"
#include "util/log.h"

namespace tessivo::functions {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

constexpr std::string_view kPrefix = "/functions/v1/";

// The server's own role for the work below; the functions in schema private take the user
// explicitly, after this code has verified who is asking.
const std::string kServiceClaims = R"({"role":"service_role"})";

http::Response failure(unsigned status, std::string_view error, std::string_view message) {
  return http::Response::json(status, {{"error", error}, {"message", message}});
}

http::Response no_store(http::Response r) {
  r.headers.set("Cache-Control", "no-store");
  return r;
}

// A database failure that no function expects: 503 when the database is out of reach,
// otherwise 500, logged with what PostgreSQL said (never the request's values).
http::Response database_failure(std::string_view function, const db::Error& error) {
  if (error.kind != db::Error::Kind::query) return http::db_unavailable_response();
  log::error("functions", std::string(function) + ": " + error.sqlstate + " " + error.message);
  return failure(500, "internal_error", "The function failed. Try again.");
}

// Deletes a channel for its owner. The database part is one transaction: private.delete_channel
// (the conversation and everything of it, by cascade) and the storage rows of its files. The
// conversation's deletion is what tells its members: when its member rows go with it, the
// realtime hub sends channel-deleted on "conversation:<id>" to every socket joined there and
// closes the topic (realtime/hub.h), so no broadcast of our own is sent. The files' bytes go
// after the commit: a file without its row is never served, while a row without its file
// would promise a download that fails.
awaitable<http::Response> delete_channel(server::Services& services, const http::Request& req,
                                         const auth::Caller& caller) {
  auto body = read_id_field(req.body, "conversationId");
  if (!body.id) co_return failure(400, "invalid_request", body.error);
  const std::string& conversation = *body.id;

  struct Deleted {
    bool found = false;
    std::vector<std::string> objects;
  };
  auto deleted =
      co_await services.db.as_role(db::Role::service_role, kServiceClaims, [&](db::Connection& c) {
        Deleted d;
        auto r = c.exec("select private.delete_channel($1::uuid, $2::uuid) as deleted",
                        {conversation, caller.user_id});
        d.found = r.text(0, "deleted") == "t";
        if (!d.found) return d;
        // A checked UUID holds no LIKE wildcards, so this matches exactly the names that
        // begin with "<conversation>/".
        auto objects = c.exec(
            "delete from storage.objects where bucket_id = 'attachments' and name like $1"
            " returning name",
            {conversation + "/%"});
        for (int i = 0; i < objects.rows(); ++i) d.objects.push_back(objects.text(i, "name"));
        return d;
      });
  if (!deleted) {
    if (deleted.error().sqlstate == "42501") {
      co_return failure(403, "forbidden", "Only the channel's owner can delete it.");
    }
    co_return database_failure("delete-channel", deleted.error());
  }
  // Already gone (an earlier call whose answer was lost, say): what was asked is done.
  if (!deleted->found) co_return no_store(http::Response::json(200, {{"deleted", true}}));
  storage::remove_object_files(services.settings, "attachments", deleted->objects);
  co_return no_store(http::Response::json(200, {{"deleted", true}}));
}

// Deletes one file (and its preview) for its sender: private.delete_file, the storage rows and
// the broadcast file-deleted in one transaction, so the members hear of it exactly when it
// has happened; then the bytes.
awaitable<http::Response> delete_file(server::Services& services, const http::Request& req,
                                      const auth::Caller& caller) {
  auto body = read_id_field(req.body, "attachmentId");
  if (!body.id) co_return failure(400, "invalid_request", body.error);

  struct Deleted {
    std::vector<std::string> objects;
    bool message_deleted = false;
  };
  auto deleted =
      co_await services.db.as_role(db::Role::service_role, kServiceClaims, [&](db::Connection& c) {
        auto row = c.exec(
            "select conversation_id::text as conversation_id, message_id::text as message_id,"
            " storage_path, preview_path, message_deleted"
            " from private.delete_file($1::uuid, $2::uuid)",
            {*body.id, caller.user_id});
        std::string conversation = row.text(0, "conversation_id");
        std::string message = row.text(0, "message_id");
        std::string path = row.text(0, "storage_path");
        db::Param preview;
        if (auto p = row.get(0, "preview_path")) preview = std::string(*p);
        Deleted d;
        d.message_deleted = row.text(0, "message_deleted") == "t";
        auto objects = c.exec(
            "delete from storage.objects where bucket_id = 'attachments' and (name = $1 or name = "
            "$2)"
            " returning name",
            {path, preview});
        for (int i = 0; i < objects.rows(); ++i) d.objects.push_back(objects.text(i, "name"));
        c.exec(
            "select realtime.send(jsonb_build_object('conversationId', $1::text, 'messageId', "
            "$2::text,"
            " 'path', $3::text, 'previewPath', $4::text), 'file-deleted', 'conversation:' || "
            "$1::text, true)",
            {conversation, message, path, preview});
        return d;
      });
  if (!deleted) {
    const auto& state = deleted.error().sqlstate;
    if (state == "42501")
      co_return failure(403, "forbidden", "Only the person who sent a file can delete it.");
    // Already gone (an earlier call whose answer was lost, say): what was asked is done. Whether
    // that call also deleted the message is no longer known here; the message's own row
    // change says so.
    if (state == "P0002") {
      co_return no_store(http::Response::json(200, {{"messageDeleted", false}}));
    }
    co_return database_failure("delete-file", deleted.error());
  }
  storage::remove_object_files(services.settings, "attachments", deleted->objects);
  co_return no_store(http::Response::json(200, {{"messageDeleted", deleted->message_deleted}}));
}

using Function = awaitable<http::Response> (*)(server::Services&, const http::Request&,
                                               const auth::Caller&);

struct Entry {
  std::string_view name;
  Function run;
};

constexpr Entry kFunctions[] = {
    {"delete-channel", &delete_channel},
    {"delete-file", &delete_file},
};

}  // namespace

void register_routes(http::Router& router, server::Services& services) {
  router.add(std::string(kPrefix), [&services](http::Request& req) -> awaitable<http::Response> {
    std::string_view name = std::string_view(req.path).substr(kPrefix.size());
    const Entry* entry = nullptr;
    for (const auto& e : kFunctions) {
      if (e.name == name) entry = &e;
    }
    if (!entry) co_return failure(404, "not_found", "No such function.");
    if (req.method != "POST") {
      auto r = failure(405, "method_not_allowed", "Functions are called with POST.");
      r.headers.set("Allow", "POST");
      co_return r;
    }
    auto who = auth::resolve_caller(req, services.settings);
    if (!who.caller) co_return failure(401, "unauthorized", who.message);
    if (!who.caller->signed_in()) co_return failure(401, "unauthorized", "Sign in first.");
    co_return co_await entry->run(services, req, *who.caller);
  });
}

}  // namespace tessivo::functions
