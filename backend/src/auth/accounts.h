// Accounts, sessions and codes in the database: the blocking building blocks of the
// authentication service, also used by the admin commands. Run them on a pool worker
// (or an admin connection) inside a transaction as role tessivo_auth_admin (or as
// the database owner).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace tessivo::auth {

// Argon2id in libsodium's self-describing string form (parameters and salt inside).
std::string hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);

// A row of auth.users as JSON (to_jsonb), timestamps as ISO 8601 strings.
using UserRow = nlohmann::json;

std::optional<UserRow> find_user_by_email(db::Connection& conn, std::string_view email);
std::optional<UserRow> find_user_by_id(db::Connection& conn, std::string_view id);
// Inserts a user (the profile follows by trigger); `confirmed` marks the address
// confirmed now (accounts an administrator makes). Throws QueryError (23505 when the
// address is taken).
UserRow insert_user(db::Connection& conn, std::string_view email, std::string_view password_hash,
                    const nlohmann::json& metadata, bool confirmed);

bool is_confirmed(const UserRow& user);

// The user as /auth/v1/ answers it (no password hash).
nlohmann::json public_user(const UserRow& user);

struct NewSession {
  std::string session_id;
  std::string refresh_token;  // to hand to the client; only its digest is stored
};
NewSession start_session(db::Connection& conn, std::string_view user_id,
                         std::string_view user_agent);
// Stores a new refresh token for a session and gives it.
std::string add_refresh_token(db::Connection& conn, std::string_view session_id,
                              std::string_view user_id);

// A new code for (user, purpose) replaces any earlier one.
void store_code(db::Connection& conn, std::string_view user_id, std::string_view purpose,
                std::string_view digest);

// The hex form of a refresh token's digest, as stored.
std::string refresh_token_digest_hex(std::string_view token);

}  // namespace tessivo::auth
