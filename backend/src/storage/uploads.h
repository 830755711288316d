// Unfinished resumable uploads, kept on disk under <storage_dir>/uploads/ so they
// survive a restart of the server:
//   <id>.part  the bytes received so far (its size is the upload's offset)
//   <id>.json  what the upload becomes: bucket, object name, owner, length, types
// An upload is held by at most one request at a time (a lock in memory); it expires
// a set time after its creation and is then removed by a periodic sweep.
//
// A request that finds its upload held waits for the holder to finish. The usual
// holder is a PATCH whose client has already gone: its link broke, the client came
// back on a new connection and asks where to go on, and the server has not yet seen
// the old connection end. Answering 423 there would make the client give the file up;
// waiting lets the old request store what it got and end, and the new one carries on
// from there. Only a holder that is still busy after the wait gives 423.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tessivo::storage {

struct UploadInfo {
  std::string id;
  std::string bucket;
  std::string name;
  std::string owner;  // the user id of the caller that created it
  std::string content_type;
  std::string cache_control;
  std::uint64_t length = 0;
  bool upsert = false;
  std::int64_t created_at = 0;  // seconds since the epoch
};

class Uploads : public std::enable_shared_from_this<Uploads> {
 public:
  Uploads(std::filesystem::path dir, std::chrono::seconds expiry)
      : dir_(std::move(dir)), expiry_(expiry) {}

  // Counts a new upload against its owner's allowance: false, and nothing counted, when the
  // owner has `max_count` unfinished uploads already or together they would announce more
  // than `max_bytes`. remove() gives the allowance back. The count covers the uploads on
  // disk, also those from before a restart.
  bool admit(const UploadInfo& info, std::size_t max_count, std::uint64_t max_bytes);

  // Writes a new upload with no bytes yet. Throws std::filesystem::filesystem_error.
  void create(const UploadInfo& info);
  std::optional<UploadInfo> load(const std::string& id) const;
  std::uint64_t offset(const std::string& id) const;
  void remove(const std::string& id);

  std::filesystem::path data_file(const std::string& id) const { return dir_ / (id + ".part"); }
  std::filesystem::path info_file(const std::string& id) const { return dir_ / (id + ".json"); }

  std::chrono::system_clock::time_point expires_at(const UploadInfo& info) const;
  bool expired(const UploadInfo& info, std::chrono::system_clock::time_point now) const;

  // One request at a time per upload.
  class Lock {
   public:
    Lock() = default;
    Lock(Uploads* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_) owner_->unlock(id_);
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    Uploads* owner_ = nullptr;
    std::string id_;
  };
  Lock try_lock(const std::string& id);
  // Waits up to `patience` for the holder to let go; an empty Lock when it did not.
  boost::asio::awaitable<Lock> acquire(const std::string& id, std::chrono::milliseconds patience);

  // Removes expired uploads that no request holds, and temporary files of plain
  // uploads older than the expiry (left by a crash). Gives how many went.
  std::size_t sweep(std::chrono::system_clock::time_point now);

  // Starts the periodic sweep on `executor` (once; later calls do nothing). The
  // object must be owned by a shared_ptr.
  void start_sweeping(boost::asio::any_io_executor executor);

  std::chrono::seconds expiry() const { return expiry_; }

 private:
  void unlock(const std::string& id);
  void index_uploads_on_disk();  // with mutex_ held

  std::filesystem::path dir_;
  std::chrono::seconds expiry_;
  mutable std::mutex mutex_;
  std::set<std::string> held_;
  // Unfinished uploads by id (owner, announced length) and each owner's totals.
  struct Allowance {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
  };
  bool indexed_ = false;
  std::map<std::string, std::pair<std::string, std::uint64_t>> open_;
  std::map<std::string, Allowance> by_owner_;
  bool sweeping_ = false;
};

}  // namespace tessivo::storage
