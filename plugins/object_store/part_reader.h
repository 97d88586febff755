// A file cut into parts for an upload, read and digested off the uploading
// thread: one thread copies the file in 8 KiB reads into part buffers, a few
// more take each part's SHA-256, and finished parts wait for the uploader in
// any order. Memory is bounded by a fixed number of buffers, which the
// uploader gives back once a part is sent; reading waits for a free one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_plugin_object_store {

struct FilePart {
  /// From 1, in file order.
  std::uint64_t number = 0;
  std::string bytes;
  /// Lower-case hex SHA-256 of `bytes`.
  std::string hash;
  /// No byte of the file comes after this part.
  bool last = false;
};

class PartReader {
 public:
  /// Starts reading `fd`, which must stay open while this object lives.
  /// `ready` is called on any thread whenever a part becomes ready or the
  /// reading fails.
  PartReader(int fd, std::size_t part_bytes, std::size_t buffers, std::size_t digest_threads,
             std::function<void()> ready);
  /// Stops reading and digesting and waits for the threads.
  ~PartReader();
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  /// The parts ready now, or the system's reason the file couldn't be read.
  karvo::Result<std::vector<FilePart>> take();
  /// A sent part's bytes, for reuse.
  void give_back(std::string bytes);

 private:
  void read_file(int fd);
  void digest();
  std::optional<std::string> acquire();
  void publish(FilePart part);

  const std::size_t part_bytes_;
  const std::size_t max_buffers_;
  std::function<void()> ready_callback_;
  std::mutex mutex_;
  std::condition_variable buffer_freed_;
  std::condition_variable job_added_;
  bool stopping_ = false;
  std::size_t buffers_made_ = 0;
  std::vector<std::string> free_;
  std::deque<FilePart> jobs_;
  std::vector<FilePart> ready_;
  std::optional<std::string> error_;
  std::vector<std::jthread> digesters_;
  std::jthread reader_;
};

}  // namespace karvo_plugin_object_store
