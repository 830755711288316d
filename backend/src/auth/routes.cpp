/*
 * Serves the /auth/v1 endpoints: settings, sign-up, password and refresh-token grants, code
 * verification, resend and recovery mails, reading and updating the user, and logout.
 * register_routes builds one Service whose handle matches path and method, parses the JSON body
 * where one is needed and dispatches to a handler. Handlers validate input first, then count
 * attempts in the shared in-memory RateLimiter. They do slow password hashing on the Hasher
 * outside any transaction, then run short transactions through s_.db.as_role as auth_admin and map
 * each transaction's outcome enum to a JSON answer. Access tokens name a session row, and
 * signed-in handlers check that the row still exists before acting.
 */
#include "auth/routes.h"

#include <nlohmann/json.hpp>

#include "auth/accounts.h"
#include "auth/caller.h"
#include "auth/errors.h"
#include "auth/hasher.h"
#include "auth/rate_limiter.h"
#include "auth/rules.h"
#include "db/pool.h"
#include "http/query.h"
#include "mail/mailer.h"
#include "settings/settings.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/log.h"
#include "util/time.h"

namespace tessivo::auth {
namespace {

using boost::asio::awaitable;
using json = nlohmann::json;
using http::Request;
using http::Response;

// A refresh token used a second time this soon after its rotation is a race between
// two requests of one client; later it is treated as stolen and ends the session.
constexpr double kRefreshReuseSeconds = 10;
// Measured on the compact dump() of the data object, so whitespace in the request body does not
// count toward the 16 KiB.
constexpr std::size_t kMaxMetadataBytes = 16 * 1024;

// ── Answers ─────────────────────────────────────────────────────────────────────

Response validation_failed(std::string_view message) {
  return auth_error(400, "validation_failed", message);
}
Response request_limit() {
  return auth_error(429, "over_request_rate_limit", "Request rate limit reached");
}
// Clamped to at least 1, so an interval that ends between the refusal and this computation still
// tells the client to wait a second rather than 0.
Response email_limit(long seconds) {
  return auth_error(429, "over_email_send_rate_limit",
                    "For security purposes, you can only request this after " +
                        std::to_string(std::max(1L, seconds)) + " seconds.");
}
Response invalid_email(std::string_view email) {
  return auth_error(400, "email_address_invalid",
                    "Email address \"" + std::string(email) + "\" is invalid");
}
Response code_refused() {
  return auth_error(403, "otp_expired", "Token has expired or is invalid");
}
Response codes_locked() {
  return auth_error(429, "over_request_rate_limit",
                    "Too many wrong codes for this address; try again within the hour");
}
// Answered when the Hasher refuses work because max_waiting calls are already pending; Retry-After
// asks the client to return after 2 seconds.
Response hashing_busy() {
  auto r = auth_error(503, "service_unavailable", "The server is busy. Try again shortly.");
  r.headers.set("Retry-After", "2");
  return r;
}
Response session_not_found() {
  return auth_error(403, "session_not_found",
                    "Session from session_id claim in JWT does not exist");
}
Response mail_failed() {
  return auth_error(500, "unexpected_failure", "Error sending the email. Try again later.");
}

// Failed statements are logged with their SQLSTATE and answered 500 without details. Every other
// kind of db::Error is answered 503 with Retry-After.
Response database_failure(const db::Error& e) {
  if (e.kind == db::Error::Kind::query) {
    log::error("auth", "database statement failed: " + e.sqlstate + " " + e.message);
    return auth_error(500, "unexpected_failure",
                      "Unexpected failure, please check server logs for more information");
  }
  auto r = auth_error(503, "service_unavailable",
                      "The database is not reachable right now. Try again shortly.");
  r.headers.set("Retry-After", "2");
  return r;
}

// nullopt when the password is acceptable. Too-short passwords get 422 with a weak_password body
// listing the reason "length". Too-long and non-UTF-8 passwords get a plain 400. The return after
// the switch covers values outside the enum.
std::optional<Response> password_problem(std::string_view password) {
  switch (check_password(password)) {
    case PasswordProblem::none:
      return std::nullopt;
    case PasswordProblem::too_short: {
      auto r = auth_json(422, {{"code", "weak_password"},
                               {"error_code", "weak_password"},
                               {"msg", "Password should be at least 10 characters."},
                               {"message", "Password should be at least 10 characters."},
                               {"weak_password", {{"reasons", {"length"}}}}});
      return r;
    }
    case PasswordProblem::too_long:
      return validation_failed("Password cannot be longer than 72 bytes");
    case PasswordProblem::not_utf8:
      return validation_failed("Password must be UTF-8 text");
  }
  return std::nullopt;
}

// ── The service ─────────────────────────────────────────────────────────────────

class Service {
 public:
  // code_key_ is an HMAC of a fixed label under the JWT secret, so code digests depend on the
  // secret without using it directly as their key. The decoy hash comes from a blocking
  // hash_password call, made once per Service, on a random hex string that is kept nowhere.
  explicit Service(server::Services& services)
      : s_(services),
        hasher_(services.settings.hashing_threads),
        code_key_(crypto::hmac_sha256(services.settings.jwt_secret, "tessivo one-time codes v1")),
        // Unknown addresses are checked against this hash, so a sign-in takes the same
        // time whether or not the account exists.
        decoy_hash_(hash_password(crypto::to_hex(crypto::random_bytes(16)))) {}

  awaitable<Response> handle(Request& req);

 private:
  awaitable<Response> signup(Request& req, const json& body);
  awaitable<Response> password_grant(Request& req, const json& body);
  awaitable<Response> refresh_grant(Request& req, const json& body);
  awaitable<Response> verify(Request& req, const json& body);
  awaitable<Response> resend(Request& req, const json& body);
  awaitable<Response> recover(Request& req, const json& body);
  awaitable<Response> get_user(Request& req);
  awaitable<Response> update_user(Request& req, const json& body);
  awaitable<Response> logout(Request& req);

  awaitable<std::variant<UserRow, Response>> current_user(const Caller& caller);
  awaitable<Response> refuse_email_change(const std::string& new_email);
  awaitable<Response> store_user_changes(const Caller& caller, const UserRow& before,
                                         const std::optional<std::string>& hashed,
                                         const std::optional<json>& data);

  // Counts a credential attempt for the client and, when given, for the address as tried
  // from this client (so that someone else's failures never lock an owner out).
  bool allow_attempt(const Request& req, const std::optional<std::string>& address);
  // Sends a code mail; false when delivery failed.
  awaitable<bool> send_code(const std::string& to, std::string_view purpose,
                            const std::string& code);
  json session_json(const UserRow& user, const NewSession& session, std::string_view method) const;
  std::optional<CodeVerdict> judge_stored_code(db::Connection& c, const std::string& id,
                                               const std::string& type,
                                               const std::string& given) const;

  // The caller of an endpoint that needs a signed-in user, or the answer to give.
  std::variant<Caller, Response> signed_in_caller(const Request& req) const;

  // Shared settings, limits, database and mailer, held by reference. They must outlive this
  // Service, which the router's handler keeps alive.
  server::Services& s_;
  // Owns a thread pool sized by settings.hashing_threads; max_waiting keeps the Hasher default.
  Hasher hasher_;
  std::string code_key_;
  std::string decoy_hash_;
};

// Whether the token's session still exists (a token without one passes: admin tokens).
bool session_alive(db::Connection& c, const Caller& caller) {
  // Both ids must match one row. Deleting the session row (logout, password change, refresh-token
  // reuse) makes every token that names it fail here.
  return caller.session_id.empty() ||
         c.exec("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid",
                {caller.session_id, caller.user_id})
                 .rows() > 0;
}

// Gives nullopt for a missing field or one that is not a string. An empty string comes back as is,
// so callers that need content test empty() themselves.
std::optional<std::string> text_field(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The client limit is counted first; when it refuses, the address limit is not touched. The
// address key pairs the address with the client's address, so failures from one client never use
// up another client's allowance for that address.
bool Service::allow_attempt(const Request& req, const std::optional<std::string>& address) {
  const auto& limits = s_.settings.rate_limits;
  auto now = RateLimiter::Clock::now();
  if (!s_.limits.allow("client:" + req.client_address, limits.attempts_per_client,
                       limits.client_window, now)) {
    return false;
  }
  return !address || s_.limits.allow("address:" + *address + " from " + req.client_address,
                                     limits.attempts_per_address, limits.attempts_window, now);
}

// Any purpose other than "signup" gets the password-reset wording; the result is whatever the
// mailer's send reports.
awaitable<bool> Service::send_code(const std::string& to, std::string_view purpose,
                                   const std::string& code) {
  mail::Mail m;
  m.to = to;
  m.code = code;
  if (purpose == "signup") {
    m.subject = "Your Velmora Quessa Tessivo confirmation code";
    m.text =
        "Hello,\n\nyour confirmation code for Velmora Quessa Tessivo is\n\n    " + code +
        "\n\nEnter it in the app to confirm your email address. The code is valid for one hour "
        "and works once; if you ask for a new code, only the newest one works.\n\n"
        "If you did not create an account, you can ignore this email.\n";
  } else {
    m.subject = "Your Velmora Quessa Tessivo password reset code";
    m.text = "Hello,\n\nyour password reset code for Velmora Quessa Tessivo is\n\n    " + code +
             "\n\nEnter it in the app to choose a new password. The code is valid for one hour and "
             "works once; if you ask for a new code, only the newest one works.\n\n"
             "If you did not ask to reset your password, you can ignore this email: your password "
             "stays as it is.\n";
  }
  co_return co_await s_.mail.send(std::move(m));
}

json Service::session_json(const UserRow& user, const NewSession& session,
                           std::string_view method) const {
  // exp and the response's expires_at are the same instant, now plus jwt_expiry's count. With an
  // expiry of 3600 and now N, both are N + 3600.
  auto now = unix_seconds(std::chrono::system_clock::now());
  auto expires_in = s_.settings.jwt_expiry.count();
  auto pub = public_user(user);
  json claims = {
      {"aud", "authenticated"},
      {"exp", now + expires_in},
      {"iat", now},
      {"sub", pub["id"]},
      {"email", pub["email"]},
      {"phone", ""},
      {"app_metadata", pub["app_metadata"]},
      {"user_metadata", pub["user_metadata"]},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
      {"session_id", session.session_id},
      {"is_anonymous", false},
  };
  // session_id in the claims is what session_alive later checks. The refresh token travels only in
  // the response body, never in the signed claims.
  return {
      {"access_token", sign_jwt(claims, s_.settings.jwt_secret)},
      {"token_type", "bearer"},
      {"expires_in", expires_in},
      {"expires_at", now + expires_in},
      {"refresh_token", session.refresh_token},
      {"user", pub},
  };
}

// There are three refusals. A missing or empty Authorization header is 401. A header that does not
// verify is 403 bad_jwt with resolve_caller's reason. A verified token whose caller is not signed
// in is 401 again.
std::variant<Caller, Response> Service::signed_in_caller(const Request& req) const {
  auto header = req.headers.get("Authorization");
  if (!header || header->empty()) {
    return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  auto who = resolve_caller(req, s_.settings);
  if (!who.caller) {
    return auth_error(403, "bad_jwt",
                      "invalid JWT: unable to parse or verify signature, " + who.message);
  }
  if (!who.caller->signed_in()) {
    return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  return *who.caller;
}

// ── POST /signup ────────────────────────────────────────────────────────────────

awaitable<Response> Service::signup(Request& req, const json& body) {
  // Checks run in a fixed order: email present, password present, email normalizes, password
  // strength, then data. Only a request that passes all of them is counted against the rate limits
  // and hashed.
  auto email_text = text_field(body, "email");
  auto password = text_field(body, "password");
  if (!email_text || email_text->empty())
    co_return validation_failed("To sign up, please provide your email");
  if (!password || password->empty())
    co_return validation_failed("Signup requires a valid password");
  auto email = normalize_email(*email_text);
  if (!email) co_return invalid_email(*email_text);
  if (auto problem = password_problem(*password)) co_return *problem;
  json metadata = json::object();
  // A null or absent data field leaves metadata an empty object; anything else must be an object
  // within kMaxMetadataBytes.
  if (auto it = body.find("data"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) co_return validation_failed("data must be a JSON object");
    if (it->dump().size() > kMaxMetadataBytes) co_return validation_failed("data is too large");
    metadata = *it;
  }
  if (!allow_attempt(req, email)) co_return request_limit();
  // Hashed before the transaction, so no pooled connection is held during the slow work. The hash
  // is computed even when the address turns out to be taken.
  auto hashed = co_await hasher_.hash(*password);
  if (!hashed) co_return hashing_busy();
  // The same key that resend uses, so sign-up and resend together send at most one code mail per
  // address per email_interval.
  const std::string interval_key = "signup:" + *email;
  const auto interval = s_.settings.rate_limits.email_interval;

  enum class Outcome { exists, too_soon, send };
  struct Result {
    Outcome outcome;
    UserRow user;
    std::string code;
  };
  auto result =
      co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> Result {
        auto user = find_user_by_email(c, *email);
        // A confirmed account ends here, before the e-mail interval is checked or recorded, and no
        // mail goes out.
        if (user && is_confirmed(*user)) return {Outcome::exists, *user, {}};
        // Checked and recorded inside the transaction; a refusal here ends it before any row is
        // written.
        if (!s_.limits.allow_once_per(interval_key, interval, RateLimiter::Clock::now())) {
          return {Outcome::too_soon, {}, {}};
        }
        if (!user) {
          user = insert_user(c, *email, *hashed, metadata, false);
        } else {
          // Nobody has proved they own an unconfirmed address, so the newest sign-up's
          // password and name replace the earlier ones and the earlier sign-up's sessions
          // end: whoever registered first does not get the account when the owner confirms.
          c.exec("select auth.replace_unconfirmed_registration($1::uuid, $2, $3::jsonb)",
                 {(*user)["id"].get<std::string>(), *hashed, metadata.dump()});
        }
        // Only the digest, keyed with code_key_ and bound to the user id and purpose, is stored.
        // The plain code leaves the transaction to be mailed after commit.
        std::string code = generate_code();
        std::string id = (*user)["id"];
        store_code(c, id, "signup", code_digest(code_key_, id, "signup", code));
        c.exec("update auth.users set confirmation_sent_at = now() where id = $1::uuid", {id});
        // Re-read so the answer carries the row as updated, including confirmation_sent_at.
        return {Outcome::send, *find_user_by_id(c, id), code};
      });
  if (!result) {
    // SQLSTATE 23505 is PostgreSQL's unique violation, raised by any statement of the transaction;
    // it gets the same answer as an existing confirmed account.
    if (result.error().sqlstate == "23505")
      co_return auth_error(422, "user_already_exists", "User already registered");
    co_return database_failure(result.error());
  }
  if (result->outcome == Outcome::exists) {
    co_return auth_error(422, "user_already_exists", "User already registered");
  }
  if (result->outcome == Outcome::too_soon) {
    co_return email_limit(
        s_.limits.seconds_until_allowed(interval_key, interval, RateLimiter::Clock::now()));
  }
  // The mail goes out after the transaction has committed. If it fails, the stored code and the
  // recorded interval stay, and the client gets 500.
  if (!co_await send_code(*email, "signup", result->code)) co_return mail_failed();
  // Success returns the user without a session; a session starts only when the code is accepted at
  // /verify.
  co_return auth_json(200, public_user(result->user));
}

// ── POST /token?grant_type=password ─────────────────────────────────────────────

awaitable<Response> Service::password_grant(Request& req, const json& body) {
  auto email_text = text_field(body, "email");
  auto password = text_field(body, "password");
  // Missing fields are the only check before counting. An address that does not normalize still
  // counts, under its raw text, and then fails like an unknown one.
  if (!email_text || !password)
    co_return validation_failed("Sign in needs an email and a password");
  auto email = normalize_email(*email_text);
  if (!allow_attempt(req, email.value_or(*email_text))) co_return request_limit();

  // The stored hash is read, then checked outside any transaction (hasher.h); an unknown
  // address is checked against a decoy so that it takes as long as a known one.
  auto found = co_await s_.db.as_role(db::Role::auth_admin, "{}",
                                      [&](db::Connection& c) -> std::optional<UserRow> {
                                        // An address that did not normalize skips the query and is
                                        // treated as unknown.
                                        return email ? find_user_by_email(c, *email) : std::nullopt;
                                      });
  if (!found) co_return database_failure(found.error());
  const std::optional<UserRow>& user = *found;
  const std::string stored = user ? (*user)["encrypted_password"].get<std::string>() : decoy_hash_;
  auto matches = co_await hasher_.verify(stored, *password);
  // nullopt only when the Hasher refused the work.
  if (!matches) co_return hashing_busy();
  // An unknown address and a wrong password give one identical answer.
  if (!user || !*matches) {
    co_return auth_error(400, "invalid_credentials", "Invalid login credentials");
  }
  // Unconfirmed status is revealed only to someone who gave the right password.
  if (!is_confirmed(*user)) {
    co_return auth_error(400, "email_not_confirmed", "Email not confirmed");
  }
  const std::string id = (*user)["id"];
  std::string user_agent(req.headers.get("User-Agent").value_or(""));
  using Started = std::optional<std::pair<UserRow, NewSession>>;
  auto started =
      co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> Started {
        // The password checked must still be the account's.
        auto r = c.exec(
            "update auth.users set last_sign_in_at = now() "
            "where id = $1::uuid and encrypted_password = $2",
            {id, stored});
        // No row matched: the hash changed, or the account went away, between the check and this
        // transaction. The sign-in is refused and no session starts.
        if (r.affected() == 0) return std::nullopt;
        auto session = start_session(c, id, user_agent);
        return std::pair{*find_user_by_id(c, id), session};
      });
  if (!started) co_return database_failure(started.error());
  if (!*started) co_return auth_error(400, "invalid_credentials", "Invalid login credentials");
  co_return auth_json(200, session_json((*started)->first, (*started)->second, "password"));
}

// ── POST /token?grant_type=refresh_token ────────────────────────────────────────

awaitable<Response> Service::refresh_grant(Request& req, const json& body) {
  auto token = text_field(body, "refresh_token");
  if (!token || token->empty()) co_return validation_failed("refresh_token required");
  // Only the per-client limit applies; there is no address to count.
  if (!allow_attempt(req, std::nullopt)) co_return request_limit();

  enum class Outcome { not_found, reused, expired, ok };
  struct Result {
    Outcome outcome;
    UserRow user;
    NewSession session;
  };
  auto result =
      co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> Result {
        // The row lock makes two refreshes of one token run one after the other, so only one can
        // see it unrevoked. revoked_ago is the seconds since revocation (0 when never revoked),
        // and idle_too_long compares the token's age with refresh_token_idle. Tokens are found by
        // digest, never by their plain text.
        auto r = c.exec(
            "select id, session_id, user_id, revoked_at is not null as revoked, "
            "coalesce(extract(epoch from now() - revoked_at), 0) as revoked_ago, "
            "now() - created_at > make_interval(secs => $2::bigint) as idle_too_long "
            "from auth.refresh_tokens where token_hash = decode($1, 'hex') for update",
            {refresh_token_digest_hex(*token),
             std::to_string(s_.settings.refresh_token_idle.count())});
        if (r.rows() == 0) return {Outcome::not_found, {}, {}};
        std::string session_id = r.text(0, "session_id"), user_id = r.text(0, "user_id");
        // "t" is PostgreSQL's text form of true.
        if (r.text(0, "revoked") == "t") {
          // With kRefreshReuseSeconds at 10, a token revoked 3 s ago is refused but its session
          // stays. A token revoked 30 s ago is refused and its session is deleted.
          if (std::stod(r.text(0, "revoked_ago")) > kRefreshReuseSeconds) {
            // An old token coming back means a copy is in someone else's hands.
            c.exec("delete from auth.sessions where id = $1::uuid", {session_id});
            log::warn("auth", "a rotated refresh token was used again; its session was ended");
          }
          return {Outcome::reused, {}, {}};
        }
        // Each refresh issues a new token, so a token's age is how long its session sat
        // unused: past the limit the session is over.
        if (r.text(0, "idle_too_long") == "t") {
          c.exec("delete from auth.sessions where id = $1::uuid", {session_id});
          return {Outcome::expired, {}, {}};
        }
        // The presented token is revoked and a new one is added to the same session, so session_id
        // and the access token's session claim stay the same across refreshes.
        c.exec("update auth.refresh_tokens set revoked_at = now() where id = $1",
               {r.text(0, "id")});
        c.exec("update auth.sessions set refreshed_at = now() where id = $1::uuid", {session_id});
        auto user = find_user_by_id(c, user_id);
        // A session whose user is gone answers as an unknown token.
        if (!user) return {Outcome::not_found, {}, {}};
        return {Outcome::ok, *user, {session_id, add_refresh_token(c, session_id, user_id)}};
      });
  if (!result) co_return database_failure(result.error());
  switch (result->outcome) {
    case Outcome::not_found:
      co_return auth_error(400, "refresh_token_not_found",
                           "Invalid Refresh Token: Refresh Token Not Found");
    case Outcome::reused:
      co_return auth_error(400, "refresh_token_already_used",
                           "Invalid Refresh Token: Already Used");
    case Outcome::expired:
      co_return auth_error(400, "session_expired", "Invalid Refresh Token: Session Expired");
    case Outcome::ok:
      break;
  }
  // amr is given as "password" whatever method started the session.
  co_return auth_json(200, session_json(result->user, result->session, "password"));
}

// ── POST /verify ────────────────────────────────────────────────────────────────

// Wrong codes an address may try in one hour, over all its codes.
constexpr int kMaxCodeFailuresPerHour = 10;

// Failures in the current window, or 0 when there is no row or its window began over an hour ago.
// The row stays locked for the rest of the transaction.
int code_failures_this_hour(db::Connection& c, const std::string& user_id) {
  auto r = c.exec(
      "select failures from auth.code_failures "
      "where user_id = $1::uuid and window_start > now() - interval '1 hour' for update",
      {user_id});
  return r.rows() == 0 ? 0 : std::stoi(r.text(0, "failures"));
}

// Upserts a fixed one-hour window that starts at the first failure. A failure at minute 0 opens it
// with 1, one at minute 30 makes 2, and one at minute 61 restarts at 1 with a new start.
void count_code_failure(db::Connection& c, const std::string& user_id) {
  c.exec(
      "insert into auth.code_failures as f (user_id, window_start, failures) "
      "values ($1::uuid, now(), 1) on conflict (user_id) do update set "
      "failures = case when f.window_start > now() - interval '1 hour' then f.failures + 1 "
      "else 1 end, "
      "window_start = case when f.window_start > now() - interval '1 hour' then f.window_start "
      "else now() end",
      {user_id});
}

// Checks `given` against the stored code of (user, purpose), counting a wrong try on the
// code and voiding it after the last; nullopt when there is no code to check.
std::optional<CodeVerdict> Service::judge_stored_code(db::Connection& c, const std::string& id,
                                                      const std::string& type,
                                                      const std::string& given) const {
  // The row is locked, so concurrent checks of one code record their failures one after another.
  auto r = c.exec(
      "select encode(code_hash, 'hex') as digest, extract(epoch from expires_at) as expires, "
      "failed_attempts from auth.one_time_codes where user_id = $1::uuid and purpose = $2 "
      "for update",
      {id, type});
  if (r.rows() == 0) return std::nullopt;
  StoredCode stored;
  stored.digest = crypto::from_hex(r.text(0, "digest")).value_or("");
  // expires_at arrives as epoch seconds in text, possibly fractional, and is rebuilt as a
  // system_clock time point for judge_code.
  auto expires = std::chrono::duration<double>(std::stod(r.text(0, "expires")));
  stored.expires_at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(expires));
  stored.failed_attempts = std::stoi(r.text(0, "failed_attempts"));
  auto verdict = judge_code(stored, code_key_, id, type, given, std::chrono::system_clock::now());
  // A wrong try that leaves attempts raises the count. The last allowed wrong try, or an expired
  // code, deletes the row so later tries find no code. An accepted code is left for the caller to
  // delete.
  if (verdict == CodeVerdict::wrong) {
    c.exec(
        "update auth.one_time_codes set failed_attempts = failed_attempts + 1 "
        "where user_id = $1::uuid and purpose = $2",
        {id, type});
  } else if (verdict == CodeVerdict::wrong_last || verdict == CodeVerdict::expired) {
    c.exec("delete from auth.one_time_codes where user_id = $1::uuid and purpose = $2", {id, type});
  }
  return verdict;
}

awaitable<Response> Service::verify(Request& req, const json& body) {
  // type is checked before anything is counted; a missing type becomes empty and is refused.
  auto type = text_field(body, "type").value_or("");
  if (type != "signup" && type != "recovery") {
    co_return validation_failed("Verify requires type signup or recovery");
  }
  // A body with token_hash is refused outright; only the email-and-code form is served.
  if (body.contains("token_hash")) co_return validation_failed("Verify with an email and a code");
  auto email_text = text_field(body, "email");
  auto token = text_field(body, "token");
  if (!email_text || !token) co_return validation_failed("Verify requires an email and a token");
  auto email = normalize_email(*email_text);
  // Counted before the address is validated, so malformed addresses still use up attempts. An
  // address that does not normalize gets the same refusal as a wrong code.
  if (!allow_attempt(req, email.value_or(*email_text))) co_return request_limit();
  if (!email) co_return code_refused();

  enum class Outcome { refused, locked, ok };
  struct Result {
    Outcome outcome = Outcome::refused;
    UserRow user;
    NewSession session;
  };
  std::string user_agent(req.headers.get("User-Agent").value_or(""));
  auto result =
      co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> Result {
        auto user = find_user_by_email(c, *email);
        // The default Result is refused, so an unknown address answers exactly like a wrong code.
        if (!user) return {};
        std::string id = (*user)["id"];
        // Wrong codes count per address and hour, whichever code they were meant for: a new
        // code does not buy new guesses.
        if (code_failures_this_hour(c, id) >= kMaxCodeFailuresPerHour)
          return {Outcome::locked, {}, {}};
        auto verdict = judge_stored_code(c, id, type, *token);
        // No stored code for this purpose refuses without counting a failure.
        if (!verdict) return {};
        if (*verdict != CodeVerdict::accepted) {
          // Wrong and last-wrong tries count toward the hourly limit; an expired code does not.
          if (*verdict != CodeVerdict::expired) count_code_failure(c, id);
          return {};
        }
        // Deleting the accepted code makes it single-use, and clearing the failure row gives the
        // address a fresh hour.
        c.exec("delete from auth.one_time_codes where user_id = $1::uuid and purpose = $2",
               {id, type});
        c.exec("delete from auth.code_failures where user_id = $1::uuid", {id});
        // A recovery code proves the address as well as a sign-up code does.
        c.exec(
            "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
            "last_sign_in_at = now(), updated_at = now() where id = $1::uuid",
            {id});
        // An accepted code signs the user in directly, with "otp" as the amr method.
        auto session = start_session(c, id, user_agent);
        return {Outcome::ok, *find_user_by_id(c, id), session};
      });
  if (!result) co_return database_failure(result.error());
  if (result->outcome == Outcome::locked) co_return codes_locked();
  if (result->outcome != Outcome::ok) co_return code_refused();
  co_return auth_json(200, session_json(result->user, result->session, "otp"));
}

// ── POST /resend and POST /recover ──────────────────────────────────────────────
// Both answer {} whether or not the account exists, and count the e-mail interval
// either way, so neither reveals which addresses have accounts.

awaitable<Response> Service::resend(Request& req, const json& body) {
  auto type = text_field(body, "type").value_or("");
  if (type != "signup")
    co_return validation_failed("Only sign-up codes can be sent again; use recover for passwords");
  auto email_text = text_field(body, "email");
  if (!email_text) co_return validation_failed("An email address is required");
  auto email = normalize_email(*email_text);
  if (!email) co_return invalid_email(*email_text);
  if (!allow_attempt(req, email)) co_return request_limit();
  const std::string interval_key = "signup:" + *email;
  if (!s_.limits.allow_once_per(interval_key, s_.settings.rate_limits.email_interval,
                                RateLimiter::Clock::now())) {
    co_return email_limit(s_.limits.seconds_until_allowed(
        interval_key, s_.settings.rate_limits.email_interval, RateLimiter::Clock::now()));
  }
  auto result =
      co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> std::string {
        auto user = find_user_by_email(c, *email);
        // Unknown and already confirmed addresses return an empty string. No code is stored and no
        // mail is sent, yet the answer below is the same {}.
        if (!user || is_confirmed(*user)) return {};
        std::string id = (*user)["id"], code = generate_code();
        store_code(c, id, "signup", code_digest(code_key_, id, "signup", code));
        c.exec("update auth.users set confirmation_sent_at = now() where id = $1::uuid", {id});
        return code;
      });
  if (!result) co_return database_failure(result.error());
  if (!result->empty() && !co_await send_code(*email, "signup", *result)) co_return mail_failed();
  co_return auth_json(200, json::object());
}

awaitable<Response> Service::recover(Request& req, const json& body) {
  auto email_text = text_field(body, "email");
  if (!email_text) co_return validation_failed("An email address is required");
  auto email = normalize_email(*email_text);
  if (!email) co_return invalid_email(*email_text);
  if (!allow_attempt(req, email)) co_return request_limit();
  // A different key from sign-up, so a recovery mail and a confirmation mail to one address do not
  // block each other.
  const std::string interval_key = "recovery:" + *email;
  if (!s_.limits.allow_once_per(interval_key, s_.settings.rate_limits.email_interval,
                                RateLimiter::Clock::now())) {
    co_return email_limit(s_.limits.seconds_until_allowed(
        interval_key, s_.settings.rate_limits.email_interval, RateLimiter::Clock::now()));
  }
  auto result =
      co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> std::string {
        auto user = find_user_by_email(c, *email);
        // Unlike resend, any existing account gets a code, whether confirmed or not.
        if (!user) return {};
        std::string id = (*user)["id"], code = generate_code();
        store_code(c, id, "recovery", code_digest(code_key_, id, "recovery", code));
        c.exec("update auth.users set recovery_sent_at = now() where id = $1::uuid", {id});
        return code;
      });
  if (!result) co_return database_failure(result.error());
  if (!result->empty() && !co_await send_code(*email, "recovery", *result)) co_return mail_failed();
  co_return auth_json(200, json::object());
}

// ── GET and PUT /user ───────────────────────────────────────────────────────────

awaitable<Response> Service::get_user(Request& req) {
  auto who = signed_in_caller(req);
  if (auto* refusal = std::get_if<Response>(&who)) co_return std::move(*refusal);
  // current_user refuses a token whose session has ended before the row is returned.
  auto user = co_await current_user(std::get<Caller>(who));
  if (auto* refusal = std::get_if<Response>(&user)) co_return std::move(*refusal);
  co_return auth_json(200, public_user(std::get<UserRow>(user)));
}

// Reads the signed-in caller's row after checking that its session still exists, in one
// transaction. first is false when the session is gone (403 session_not_found). second is empty
// when the user row is missing (403 user_not_found).
awaitable<std::variant<UserRow, Response>> Service::current_user(const Caller& caller) {
  using Found = std::pair<bool, std::optional<UserRow>>;
  auto found = co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> Found {
    if (!session_alive(c, caller)) return {false, std::nullopt};
    return {true, find_user_by_id(c, caller.user_id)};
  });
  if (!found) co_return database_failure(found.error());
  if (!found->first) co_return session_not_found();
  if (!found->second) {
    co_return auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
  }
  co_return std::move(*found->second);
}

awaitable<Response> Service::update_user(Request& req, const json& body) {
  auto who = signed_in_caller(req);
  if (auto* refusal = std::get_if<Response>(&who)) co_return std::move(*refusal);
  const Caller caller = std::get<Caller>(who);

  auto password = text_field(body, "password");
  // An absent password means no change; a present one that is not a string is refused rather than
  // ignored.
  if (body.contains("password") && !password)
    co_return validation_failed("password must be a string");
  if (password) {
    if (auto problem = password_problem(*password)) co_return *problem;
  }
  // data follows the same rules as at sign-up: null or absent means no change.
  std::optional<json> data;
  if (auto it = body.find("data"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) co_return validation_failed("data must be a JSON object");
    if (it->dump().size() > kMaxMetadataBytes) co_return validation_failed("data is too large");
    data = *it;
  }
  // The row is read before the email check and the hashing, so the comparison below uses the hash
  // stored at this moment. store_user_changes later writes only if the stored hash is still that
  // one.
  auto current = co_await current_user(caller);
  if (auto* refusal = std::get_if<Response>(&current)) co_return std::move(*refusal);
  const UserRow& user = std::get<UserRow>(current);
  // Sending the current address back is accepted as no change; any other address is refused by
  // refuse_email_change.
  if (auto text = text_field(body, "email")) {
    auto new_email = normalize_email(*text);
    if (!new_email) co_return invalid_email(*text);
    if (*new_email != user["email"].get<std::string>()) {
      co_return co_await refuse_email_change(*new_email);
    }
  }
  std::optional<std::string> hashed;
  if (password) {
    // Two Hasher calls, check then hash, each of which can be refused as busy on its own. Reusing
    // the current password is answered 422.
    auto same = co_await hasher_.verify(user["encrypted_password"].get<std::string>(), *password);
    if (!same) co_return hashing_busy();
    if (*same) {
      co_return auth_error(422, "same_password",
                           "New password should be different from the old password.");
    }
    hashed = co_await hasher_.hash(*password);
    if (!hashed) co_return hashing_busy();
  }
  co_return co_await store_user_changes(caller, user, hashed, data);
}

awaitable<Response> Service::refuse_email_change(const std::string& new_email) {
  // Says whether another account holds the address: 422 email_exists if so, otherwise 400 because
  // address changes are not served.
  auto other = co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) {
    return find_user_by_email(c, new_email).has_value();
  });
  if (!other) co_return database_failure(other.error());
  if (*other) {
    co_return auth_error(422, "email_exists",
                         "A user with this email address has already been registered");
  }
  co_return validation_failed("This server does not change email addresses");
}

// Writes a new password (already hashed) and metadata. A new password ends the user's
// other sessions: whoever knew the old one is signed out everywhere but here.
awaitable<Response> Service::store_user_changes(const Caller& caller, const UserRow& before,
                                                const std::optional<std::string>& hashed,
                                                const std::optional<json>& data) {
  enum class Outcome { no_session, changed_meanwhile, ok };
  // The hash read by current_user. The update below matches on it, so a password changed in
  // between makes this request fail with 409 instead of overwriting it.
  const std::string old_hash = before["encrypted_password"].get<std::string>();
  auto result = co_await s_.db.as_role(
      db::Role::auth_admin, "{}", [&](db::Connection& c) -> std::pair<Outcome, UserRow> {
        if (!session_alive(c, caller)) return {Outcome::no_session, {}};
        if (hashed) {
          auto r = c.exec(
              "update auth.users set encrypted_password = $3, updated_at = now() "
              "where id = $1::uuid and encrypted_password = $2",
              {caller.user_id, old_hash, *hashed});
          if (r.affected() == 0) return {Outcome::changed_meanwhile, {}};
          // nullif turns an empty session_id into null, and "id is distinct from null" holds for
          // every row, so a token without a session ends all of the user's sessions.
          c.exec(
              "delete from auth.sessions where user_id = $1::uuid and id is distinct from "
              "nullif($2, '')::uuid",
              {caller.user_id, caller.session_id});
        }
        // jsonb || replaces top-level keys. jsonb_strip_nulls then drops null-valued fields at
        // every depth of the result, including ones stored earlier.
        if (data) {
          // Top-level keys are merged in; a key set to null is removed.
          c.exec(
              "update auth.users set raw_user_meta_data = "
              "jsonb_strip_nulls(raw_user_meta_data || $2::jsonb), updated_at = now() "
              "where id = $1::uuid",
              {caller.user_id, data->dump()});
        }
        // Re-read so the answer shows the metadata and timestamps as stored.
        return {Outcome::ok, *find_user_by_id(c, caller.user_id)};
      });
  if (!result) co_return database_failure(result.error());
  switch (result->first) {
    case Outcome::no_session:
      co_return session_not_found();
    case Outcome::changed_meanwhile:
      co_return auth_error(409, "conflict", "The password was changed meanwhile. Try again.");
    case Outcome::ok:
      break;
  }
  co_return auth_json(200, public_user(result->second));
}

// ── POST /logout?scope=local|global|others ──────────────────────────────────────

awaitable<Response> Service::logout(Request& req) {
  // scope defaults to global and is checked before the token, so a bad scope is a 400 even without
  // a token.
  auto scope = http::query_param(req.query, "scope").value_or("global");
  if (scope != "local" && scope != "global" && scope != "others") {
    co_return validation_failed("scope must be local, global or others");
  }
  auto who = signed_in_caller(req);
  if (auto* refusal = std::get_if<Response>(&who)) co_return std::move(*refusal);
  const Caller caller = std::get<Caller>(who);
  // A verified token that names no session cannot log out and gets session_not_found.
  if (caller.session_id.empty()) co_return session_not_found();
  auto result = co_await s_.db.as_role(db::Role::auth_admin, "{}", [&](db::Connection& c) -> bool {
    // A session already gone answers session_not_found, whatever the scope.
    if (!session_alive(c, caller)) return false;
    if (scope == "local") {
      c.exec("delete from auth.sessions where id = $1::uuid", {caller.session_id});
    } else if (scope == "global") {
      c.exec("delete from auth.sessions where user_id = $1::uuid", {caller.user_id});
    } else {
      c.exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
             {caller.user_id, caller.session_id});
    }
    return true;
  });
  if (!result) co_return database_failure(result.error());
  if (!*result) co_return session_not_found();
  // Success is 204 with no body, plus the API version header.
  auto r = Response::empty(204);
  r.headers.set("X-Supabase-Api-Version", kApiVersion);
  co_return r;
}

// ── Dispatch ────────────────────────────────────────────────────────────────────

awaitable<Response> Service::handle(Request& req) {
  // The router sends every path under /auth/v1/ here, so dropping the 8-character prefix turns
  // "/auth/v1/signup" into "/signup".
  std::string_view path = std::string_view(req.path).substr(std::string_view("/auth/v1").size());
  const std::string& m = req.method;

  // /settings, GET /user and POST /logout are served before the body is parsed, since they take no
  // body.
  if (path == "/settings" && m == "GET") {
    co_return auth_json(200, {{"external", {{"email", true}, {"phone", false}}},
                              {"disable_signup", s_.settings.disable_signup},
                              {"mailer_autoconfirm", false},
                              {"phone_autoconfirm", false}});
  }
  if (path == "/user" && m == "GET") co_return co_await get_user(req);
  if (path == "/logout" && m == "POST") co_return co_await logout(req);

  // Every other endpoint needs a JSON object body; an unknown path is 404 before the method is
  // looked at.
  const bool known = path == "/signup" || path == "/token" || path == "/verify" ||
                     path == "/resend" || path == "/recover" || path == "/user";
  if (!known) co_return auth_error(404, "not_found", "Not found");
  // /user takes PUT here (GET was handled above) and the rest take POST, so GET /signup and DELETE
  // /user are both 405.
  if (m != (path == "/user" ? "PUT" : "POST"))
    co_return auth_error(405, "method_not_allowed", "Method not allowed");

  // Arrays, scalars and unparsable text all get 400 bad_json.
  auto parsed = parse_json(req.body);
  if (!parsed || !parsed->is_object()) {
    co_return auth_error(400, "bad_json", "Could not parse request body as JSON");
  }
  const json& body = *parsed;
  if (path == "/signup") {
    // Checked before any validation of the sign-up body.
    if (s_.settings.disable_signup)
      co_return auth_error(422, "signup_disabled", "Signups not allowed for this instance");
    co_return co_await signup(req, body);
  }
  if (path == "/token") {
    // grant_type comes from the query string, not the body; anything but password or refresh_token
    // is 400.
    auto grant = http::query_param(req.query, "grant_type").value_or("");
    if (grant == "password") co_return co_await password_grant(req, body);
    if (grant == "refresh_token") co_return co_await refresh_grant(req, body);
    co_return validation_failed("unsupported grant_type");
  }
  if (path == "/verify") co_return co_await verify(req, body);
  if (path == "/resend") co_return co_await resend(req, body);
  if (path == "/recover") co_return co_await recover(req, body);
  co_return co_await update_user(req, body);
}

}  // namespace

void register_routes(http::Router& router, server::Services& services) {
  // One Service for all requests, and building it computes the decoy hash. The handler's copy of
  // the shared_ptr keeps the Service, and its Hasher pool, alive as long as the router keeps the
  // handler.
  auto service = std::make_shared<Service>(services);
  router.add("/auth/v1/", [service](Request& req) { return service->handle(req); });
}

}  // namespace tessivo::auth
