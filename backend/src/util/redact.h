// Secrets kept out of logs and errors: database URLs and connection strings (and SMTP URLs)
// with their passwords masked, in every form libpq takes, and texts with known secrets
// blotted out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessivo {

// A URL or connection string with every password masked: "scheme://user:secret@host/db"
// (up to the last "@" before the query, so a raw "@" or "/" in the password is covered),
// query parameters named like a password ("?password=secret", any case, percent-encoded
// names too), and key=value pairs ("password=secret", "password = 'se cret'").
std::string mask_url_password(std::string_view url);

// The password texts mask_url_password() would mask (as they stand in `url`).
std::vector<std::string> secrets_in(std::string_view url);

// `text` with every occurrence of each secret replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace tessivo
