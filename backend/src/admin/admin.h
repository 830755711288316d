// `tessivo-backend admin <command>`: work done by an operator with the database's
// owner credentials (TESSIVO_DATABASE_URL of a superuser), never by the server.
//
//   migrate                      apply new migrations; set the `authenticator` password
//   reset --yes                  wipe a local database's data and migrate again
//   put-model <folder> [<name>]  store a model's files in bucket ml-models (storage/put_model.h)
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace tessivo::admin {

// `args` are the words after "admin" that are not settings; gives the exit status.
int run(const std::vector<std::string>& args, const Settings& settings);

std::string usage();

}  // namespace tessivo::admin
