// Implementation details: the reader only hands a full buffer on once it has
// read a byte beyond it (or the end of the file), so the last part is known as
// the last when it is published. Threads are started last in the constructor
// and joined first in the destructor (reader_ is the last member).
#include "plugins/object_store/part_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "karvo-crypto/digest.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kCopyBytes = 8192;

}  // namespace

// Zero counts are raised to one: without a buffer the reader would wait forever, and without a
// digester parts would stay queued. The descriptor is borrowed and isn't closed here.
PartReader::PartReader(int fd, std::size_t part_bytes, std::size_t buffers, std::size_t digest_threads,
                       std::function<void()> ready)
    : part_bytes_(part_bytes), max_buffers_(std::max<std::size_t>(buffers, 1)), ready_callback_(std::move(ready)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(digest_threads, 1); ++i) {
    digesters_.emplace_back([this] { digest(); });
  }
  reader_ = std::jthread([this, fd] { read_file(fd); });
}

PartReader::~PartReader() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a thread that has just tested its wait condition can't miss the
    // wake-up that follows.
    stopping_ = true;
  }
  buffer_freed_.notify_all();
  job_added_.notify_all();
  // Assigning an empty jthread joins the old one. Parts still queued for digesting are dropped.
  reader_ = {};
  digesters_.clear();
}

karvo::Result<std::vector<FilePart>> PartReader::take() {
  std::lock_guard lock(mutex_);
  // The error stays set, so later calls fail too, even when digested parts are waiting. An empty
  // result without an error only means nothing is ready yet.
  if (error_) return karvo::fail(*error_);
  return std::exchange(ready_, {});
}

void PartReader::give_back(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(bytes));
  }
  buffer_freed_.notify_one();
}

std::optional<std::string> PartReader::acquire() {
  std::unique_lock lock(mutex_);
  buffer_freed_.wait(lock, [&] { return stopping_ || !free_.empty() || buffers_made_ < max_buffers_; });
  if (stopping_) return std::nullopt;
  if (free_.empty()) {
    ++buffers_made_;
    // The buffer is already counted, so the large allocation can happen without holding up the
    // other threads.
    lock.unlock();
    return std::string(part_bytes_, '\0');
  }
  std::string buffer = std::move(free_.back());
  free_.pop_back();
  // read_file takes the buffer's size as its capacity, so a shortened one must be full length
  // again.
  buffer.resize(part_bytes_);
  return buffer;
}

void PartReader::publish(FilePart part) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(part));
  }
  job_added_.notify_one();
}

// With 16 KiB parts and a 32 KiB file, two reads fill part 1 and the third lands in `spill`, which
// proves part 1 isn't the last. Part 2 fills, the next read returns 0, and part 2 goes out as
// last. An empty file gives one empty part, number 1, marked last.
void PartReader::read_file(int fd) {
  auto buffer = acquire();
  if (!buffer) return;
  std::size_t filled = 0;
  std::uint64_t number = 1;
  char spill[kCopyBytes];
  auto fail = [&](int error) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::system_category().message(error);
    }
    ready_callback_();
  };
  while (true) {
    const bool full = filled == buffer->size();
    char* into = full ? spill : buffer->data() + filled;
    const std::size_t room = full ? sizeof spill : std::min(kCopyBytes, buffer->size() - filled);
    const ssize_t got = ::read(fd, into, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno);
    if (got == 0) {
      buffer->resize(filled);
      return publish({number, std::move(*buffer), {}, true});
    }
    if (!full) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    publish({number++, std::move(*buffer), {}, false});
    buffer = acquire();
    if (!buffer) return;
    // The spilled bytes open the next part, so a part must hold at least kCopyBytes.
    std::copy_n(spill, got, buffer->data());
    filled = static_cast<std::size_t>(got);
  }
}

void PartReader::digest() {
  while (true) {
    std::unique_lock lock(mutex_);
    job_added_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    FilePart part = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    // Hashed outside the lock so digesters run side by side; a later part may therefore be ready
    // before an earlier one.
    part.hash = karvo_crypto::sha256_hex(part.bytes);
    lock.lock();
    ready_.push_back(std::move(part));
    lock.unlock();
    ready_callback_();
  }
}

}  // namespace karvo_plugin_object_store
