/*
 * Keeps each unfinished upload as two files in dir_: a JSON description and a data file whose size
 * is the upload's offset. Per-owner counts and byte totals live in memory under mutex_, rebuilt
 * from disk on the first admit. admit refuses uploads past the limits, and remove gives their
 * share back and deletes both files. held_ gives one request at a time an id, through try_lock or
 * the polling acquire. A coroutine started once sweeps expired descriptions, stale tmp- files and
 * data files without a description.
 */
#include "storage/uploads.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <nlohmann/json.hpp>

#include "storage/wire.h"
#include "util/crypto.h"
#include "util/log.h"

namespace tessivo::storage {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::system_clock;

}  // namespace

void Uploads::create(const UploadInfo& info) {
  fs::create_directories(dir_);
  nlohmann::json j = {{"bucket", info.bucket},
                      {"name", info.name},
                      {"owner", info.owner},
                      {"content_type", info.content_type},
                      {"cache_control", info.cache_control},
                      {"length", info.length},
                      {"upsert", info.upsert},
                      {"created_at", info.created_at}};
  // The data file first: an info file always has its data beside it.
  { std::ofstream data(data_file(info.id), std::ios::binary | std::ios::trunc); }
  // The description is written under a side name and renamed, so load never reads half a JSON
  // file.
  fs::path temp = dir_ / (info.id + ".json.new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << j.dump();
    // A failed write throws with the data file left behind; the caller's remove deletes both.
    if (!out)
      throw fs::filesystem_error("cannot write an upload's description", temp,
                                 std::make_error_code(std::errc::io_error));
  }
  fs::rename(temp, info_file(info.id));
}

std::optional<UploadInfo> Uploads::load(const std::string& id) const {
  // The id is checked before it becomes part of a path.
  if (!valid_upload_id(id)) return std::nullopt;
  std::ifstream in(info_file(id), std::ios::binary);
  if (!in) return std::nullopt;
  // Parsing without exceptions gives a discarded value on bad JSON, which is not an object.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // A missing or mistyped field makes the upload read as absent.
  try {
    UploadInfo info;
    info.id = id;
    info.bucket = j.at("bucket").get<std::string>();
    info.name = j.at("name").get<std::string>();
    info.owner = j.at("owner").get<std::string>();
    info.content_type = j.at("content_type").get<std::string>();
    info.cache_control = j.at("cache_control").get<std::string>();
    info.length = j.at("length").get<std::uint64_t>();
    info.upsert = j.at("upsert").get<bool>();
    info.created_at = j.at("created_at").get<std::int64_t>();
    return info;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::uint64_t Uploads::offset(const std::string& id) const {
  std::error_code ec;
  // The offset is the data file's size; a missing file gives 0.
  auto size = fs::file_size(data_file(id), ec);
  return ec ? 0 : size;
}

// Runs under mutex_ from admit. indexed_ is set first so the scan happens once, and ids already in
// open_ are skipped so they are not counted twice.
void Uploads::index_uploads_on_disk() {
  indexed_ = true;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    auto info = load(path.stem().string());
    if (!info || open_.count(info->id)) continue;
    open_[info->id] = {info->owner, info->length};
    auto& allowance = by_owner_[info->owner];
    ++allowance.count;
    allowance.bytes += info->length;
  }
}

bool Uploads::admit(const UploadInfo& info, std::size_t max_count, std::uint64_t max_bytes) {
  std::lock_guard guard(mutex_);
  if (!indexed_) index_uploads_on_disk();
  auto& allowance = by_owner_[info.owner];
  // Subtracting keeps the sum from overflowing. For example, with max_bytes 100, bytes 70 and
  // length 40, 40 ≤ 100 but 70 > 60, so the upload is refused.
  if (allowance.count >= max_count || info.length > max_bytes ||
      allowance.bytes > max_bytes - info.length) {
    // This drops the empty entry that operator[] just made.
    if (allowance.count == 0) by_owner_.erase(info.owner);
    return false;
  }
  open_[info.id] = {info.owner, info.length};
  ++allowance.count;
  allowance.bytes += info.length;
  return true;
}

void Uploads::remove(const std::string& id) {
  {
    std::lock_guard guard(mutex_);
    // An id that was never admitted still has its files removed.
    if (auto it = open_.find(id); it != open_.end()) {
      auto owner = by_owner_.find(it->second.first);
      if (owner != by_owner_.end()) {
        --owner->second.count;
        owner->second.bytes -= it->second.second;
        if (owner->second.count == 0) by_owner_.erase(owner);
      }
      open_.erase(it);
    }
  }
  std::error_code ec;
  // The description first: without it the upload no longer exists for anyone.
  fs::remove(info_file(id), ec);
  fs::remove(data_file(id), ec);
}

clock::time_point Uploads::expires_at(const UploadInfo& info) const {
  // created_at is seconds since the epoch: created_at 1000 with a 3600 s expiry expires at 4600,
  // and expired() turns true from that moment.
  return clock::time_point(std::chrono::seconds(info.created_at)) + expiry_;
}

bool Uploads::expired(const UploadInfo& info, clock::time_point now) const {
  return now >= expires_at(info);
}

Uploads::Lock Uploads::try_lock(const std::string& id) {
  std::lock_guard guard(mutex_);
  // An id already held gives an empty Lock.
  if (!held_.insert(id).second) return Lock{};
  return Lock{this, id};
}

boost::asio::awaitable<Uploads::Lock> Uploads::acquire(const std::string& id,
                                                       std::chrono::milliseconds patience) {
  // There is no wake-up on unlock; the loop polls every 25 ms, so a 2 s patience tries about 80
  // times.
  if (auto lock = try_lock(id)) co_return std::move(lock);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(25));
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (auto lock = try_lock(id)) co_return std::move(lock);
  }
  co_return Lock{};
}

void Uploads::unlock(const std::string& id) {
  std::lock_guard guard(mutex_);
  held_.erase(id);
}

std::size_t Uploads::sweep(clock::time_point now) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec), end;
  if (ec) return 0;
  // File times run on the filesystem's clock, so the cutoff is taken from that clock.
  const auto old_enough = fs::file_time_type::clock::now() - expiry_;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    const std::string file = path.filename().string();
    // tmp- files go only once older than the expiry, so an upload still being written keeps its
    // file.
    if (file.rfind("tmp-", 0) == 0) {
      // A plain upload's bytes, left behind by a crash in the middle of one.
      std::error_code e;
      if (fs::last_write_time(path, e) < old_enough && !e && fs::remove(path, e)) ++removed;
      continue;
    }
    if (path.extension() != ".json") continue;
    const std::string id = path.stem().string();
    // Uploads a request holds are left for a later sweep.
    auto lock = try_lock(id);
    if (!lock) continue;
    auto info = load(id);
    // An unreadable description is removed like an expired one.
    if (!info || expired(*info, now)) {
      remove(id);
      ++removed;
    }
  }
  // Data files whose description is gone (a crash between the two removals).
  for (fs::directory_iterator parts(dir_, ec); !ec && parts != end; parts.increment(ec)) {
    // create writes the data file before the description, so a fresh data file without one may be
    // an upload being made; the age check spares it.
    const auto path = parts->path();
    if (path.extension() != ".part") continue;
    std::error_code e;
    if (!fs::exists(info_file(path.stem().string()), e) &&
        fs::last_write_time(path, e) < old_enough && !e) {
      if (fs::remove(path, e)) ++removed;
    }
  }
  return removed;
}

void Uploads::start_sweeping(boost::asio::any_io_executor executor) {
  {
    std::lock_guard guard(mutex_);
    // Only the first call starts the loop.
    if (sweeping_) return;
    sweeping_ = true;
  }
  // Often enough that an upload is gone soon after it expires, rarely enough to cost
  // nothing: a quarter of the expiry, between 1 second and 10 minutes.
  auto every = std::clamp<std::chrono::seconds>(expiry_ / 4, std::chrono::seconds(1),
                                                std::chrono::minutes(10));
  // The coroutine holds a shared pointer, so this object lives as long as the loop. It sweeps at
  // once, then after each wait.
  boost::asio::co_spawn(
      executor,
      [self = shared_from_this(), every]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (;;) {
          std::size_t n = self->sweep(clock::now());
          if (n > 0)
            log::info("storage",
                      "removed " + std::to_string(n) + " expired unfinished upload file(s)");
          timer.expires_after(every);
          co_await timer.async_wait(boost::asio::use_awaitable);
        }
      },
      boost::asio::detached);
}

}  // namespace tessivo::storage
