// /rest/v1/: tables and database functions over HTTP, compatible with what
// @supabase/postgrest-js sends and reads.
//
//   GET|HEAD /rest/v1/<table>?select=…&<filters>&order=…&limit=…&offset=…
//   POST     /rest/v1/<table>        insert an object or an array of objects
//   PATCH    /rest/v1/<table>?<filters>   update the matching rows with the body's columns
//   DELETE   /rest/v1/<table>?<filters>
//   POST     /rest/v1/rpc/<function> call with named JSON arguments (GET with query ones)
//
// Every request is one transaction as role `authenticated` (or `anon` without a token)
// with the verified claims in request.jwt.claims, so the row-level policies decide what
// each caller sees and changes. Answers and errors follow PostgREST (rest/errors.h).
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::rest {

void register_routes(http::Router& router, server::Services& services);

}  // namespace tessivo::rest
