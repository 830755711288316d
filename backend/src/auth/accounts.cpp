/*
 * Keeps accounts, sessions, refresh tokens and one-time codes in the auth schema. Passwords become
 * Argon2id strings, and user rows are read and inserted as to_jsonb JSON, which public_user
 * reshapes for clients. Refresh tokens are stored only as their SHA-256 digest, while the plain
 * token goes back to the caller. start_session inserts the session first, because the refresh
 * token row needs the session's id.
 */
#include "auth/accounts.h"

#include <sodium.h>

#include <stdexcept>

#include "auth/rules.h"
#include "util/crypto.h"

namespace tessivo::auth {

std::string hash_password(std::string_view password) {
  // crypto_pwhash_STRBYTES is the size of the largest string libsodium writes, null included.
  // Returning out copies it up to that null.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return out;
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  std::string stored(stored_hash);  // needs a terminated string
  // crypto_pwhash_str_verify reads the parameters and salt from the stored string itself and gives
  // 0 on a match.
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

namespace {

// The first row's single column holds the whole user as JSON text; no row gives nullopt.
std::optional<UserRow> one_user(const db::Result& r) {
  if (r.rows() == 0) return std::nullopt;
  return nlohmann::json::parse(*r.get(0, 0));
}

}  // namespace

std::optional<UserRow> find_user_by_email(db::Connection& conn, std::string_view email) {
  // lower() on both sides makes the lookup ignore case, so "Ada@X" finds "ada@x".
  return one_user(conn.exec("select to_jsonb(u) from auth.users u where lower(u.email) = lower($1)",
                            {std::string(email)}));
}

std::optional<UserRow> find_user_by_id(db::Connection& conn, std::string_view id) {
  return one_user(
      conn.exec("select to_jsonb(u) from auth.users u where u.id = $1::uuid", {std::string(id)}));
}

UserRow insert_user(db::Connection& conn, std::string_view email, std::string_view password_hash,
                    const nlohmann::json& metadata, bool confirmed) {
  // The flags travel as the text "true" or "false" and are cast to boolean. A case with no else
  // yields null, so an unconfirmed user gets a null email_confirmed_at.
  auto r = conn.exec(
      "insert into auth.users as u (email, encrypted_password, raw_user_meta_data, "
      "email_confirmed_at) "
      "values ($1, $2, $3::jsonb, case when $4::boolean then now() end) returning to_jsonb(u)",
      {std::string(email), std::string(password_hash), metadata.dump(),
       confirmed ? "true" : "false"});
  return nlohmann::json::parse(*r.get(0, 0));
}

bool is_confirmed(const UserRow& user) {
  auto it = user.find("email_confirmed_at");
  // to_jsonb turns a timestamp into a string and a null into JSON null, so only a set confirmation
  // time passes.
  return it != user.end() && it->is_string();
}

nlohmann::json public_user(const UserRow& user) {
  // A missing column becomes JSON null, so every key below is present in the answer. id and email
  // use at() instead and throw when missing.
  auto value = [&](const char* name) -> nlohmann::json {
    auto it = user.find(name);
    return it == user.end() ? nlohmann::json(nullptr) : *it;
  };
  const std::string id = user.at("id");
  const std::string email = user.at("email");
  nlohmann::json identity = {
      {"identity_id", id},
      {"id", id},
      {"user_id", id},
      {"identity_data", {{"email", email}, {"email_verified", is_confirmed(user)}, {"sub", id}}},
      {"provider", "email"},
      {"last_sign_in_at", value("last_sign_in_at")},
      {"created_at", value("created_at")},
      {"updated_at", value("updated_at")},
      {"email", email},
  };
  nlohmann::json out = {
      {"id", id},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", email},
      {"email_confirmed_at", value("email_confirmed_at")},
      {"confirmed_at", value("email_confirmed_at")},
      {"phone", ""},
      {"last_sign_in_at", value("last_sign_in_at")},
      {"app_metadata", value("raw_app_meta_data").is_object() ? value("raw_app_meta_data")
                                                              : nlohmann::json::object()},
      {"user_metadata", value("raw_user_meta_data").is_object() ? value("raw_user_meta_data")
                                                                : nlohmann::json::object()},
      {"identities", nlohmann::json::array({identity})},
      {"created_at", value("created_at")},
      {"updated_at", value("updated_at")},
      {"is_anonymous", false},
  };
  // These two keys appear only when their time is set.
  if (auto sent = value("confirmation_sent_at"); sent.is_string())
    out["confirmation_sent_at"] = sent;
  if (auto sent = value("recovery_sent_at"); sent.is_string()) out["recovery_sent_at"] = sent;
  return out;
}

std::string refresh_token_digest_hex(std::string_view token) {
  return crypto::to_hex(crypto::sha256(token));
}

std::string add_refresh_token(db::Connection& conn, std::string_view session_id,
                              std::string_view user_id) {
  // 32 random bytes, base64url-encoded. Only its digest reaches the table, so a later lookup must
  // hash the presented token with refresh_token_digest_hex as well.
  std::string token = crypto::base64url_encode(crypto::random_bytes(32));
  conn.exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id) "
      "values (decode($1, 'hex'), $2::uuid, $3::uuid)",
      {refresh_token_digest_hex(token), std::string(session_id), std::string(user_id)});
  return token;
}

NewSession start_session(db::Connection& conn, std::string_view user_id,
                         std::string_view user_agent) {
  auto r = conn.exec(
      "insert into auth.sessions (user_id, user_agent) values ($1::uuid, $2) returning id",
      {std::string(user_id), std::string(user_agent.substr(0, 512))});
  NewSession s;
  s.session_id = std::string(*r.get(0, 0));
  s.refresh_token = add_refresh_token(conn, s.session_id, user_id);
  return s;
}

void store_code(db::Connection& conn, std::string_view user_id, std::string_view purpose,
                std::string_view digest) {
  // The upsert on (user_id, purpose) replaces the code, resets the creation and expiry times and
  // sets failed_attempts back to 0. The validity is sent as whole seconds, so ten minutes is sent
  // as 600.
  conn.exec(
      "insert into auth.one_time_codes (user_id, purpose, code_hash, expires_at) "
      "values ($1::uuid, $2, decode($3, 'hex'), now() + make_interval(secs => $4::int)) "
      "on conflict (user_id, purpose) do update set code_hash = excluded.code_hash, "
      "created_at = now(), expires_at = excluded.expires_at, failed_attempts = 0",
      {std::string(user_id), std::string(purpose), crypto::to_hex(digest),
       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kCodeValidity).count())});
}

}  // namespace tessivo::auth
