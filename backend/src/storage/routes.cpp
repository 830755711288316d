#include "storage/routes.h"

#include <memory>

#include "settings/settings.h"
#include "storage/handlers.h"

namespace tessivo::storage {

namespace {
// Above any bucket's limit plus a form's wrapping; each bucket's own limit is
// checked while the bytes stream in.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
}  // namespace

void register_routes(http::Router& router, server::Services& services) {
  auto service = std::make_shared<Service>(services.settings, services.db);
  auto uploads = std::make_shared<Uploads>(service->uploads_dir(), services.settings.upload_expiry);

  http::RouteOptions streamed;
  streamed.stream_body = true;
  streamed.max_body_bytes = kMaxBody;

  router.add(
      "/storage/v1/object/",
      [service](http::Request& req) -> boost::asio::awaitable<http::Response> {
        co_return co_await handle_object(*service, req);
      },
      streamed);
  router.add(
      "/storage/v1/upload/resumable",
      [service, uploads](http::Request& req) -> boost::asio::awaitable<http::Response> {
        co_return co_await handle_tus(*service, *uploads, req);
      },
      streamed);
}

}  // namespace tessivo::storage
