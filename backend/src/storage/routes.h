// File storage over HTTP, the way @supabase/storage-js and tus-js-client speak it.
//
//   POST   /storage/v1/object/<bucket>/<name>    upload (raw body or multipart form);
//                                                 409 when it exists unless x-upsert: true
//   PUT    /storage/v1/object/<bucket>/<name>    upload that replaces
//   GET    /storage/v1/object/[authenticated/]<bucket>/<name>   download, Range → 206
//   DELETE /storage/v1/object/<bucket>           {"prefixes": [names]} → the removed rows
//   /storage/v1/upload/resumable                 tus 1.0.0 (creation, creation-with-upload,
//                                                 termination, expiration)
//
// Every request is checked for a valid caller; the row-level policies of
// storage.objects decide what that caller may do. Errors have storage-js's shape:
// {"statusCode": "<status>", "error": …, "message": …}.
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace tessivo::storage {

void register_routes(http::Router& router, server::Services& services);

}  // namespace tessivo::storage
