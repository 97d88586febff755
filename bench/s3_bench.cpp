// S3 upload figures: a 2 GiB file sent with the s3 plugin's multipart upload
// to a loopback sink that answers S3's replies and throws bodies away, beside
// `curl --upload-file` of the same file to the same sink in the same run;
// prints both throughputs (best of three runs) and the ratio. Then the upload's peak memory for 1
// and 4 GiB files, each measured in a child process of its own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "karvo-base/temp_dir.h"
#include "karvo-base/unique_fd.h"
#include "plugins/object_store/config.h"
#include "plugins/object_store/s3.h"

namespace {

namespace os = karvo_plugin_object_store;
using Clock = std::chrono::steady_clock;

// Times the object store upload code against curl over loopback HTTP, then measures how much
// memory the upload needs. main starts one Sink, whose accepting thread gives each connection a
// thread of its own, and points all uploads at its port. Timed uploads run inside this process;
// for the memory figures the program starts itself again with --upload, and that child sends one
// file to the parent's sink and prints its peak. The sink therefore has to stay up until the last
// child has finished.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::size_t kReceiveBytes = 1 << 20;
constexpr int kRuns = 3;

/// Answers S3's requests on a loopback port and discards every body.
class Sink {
 public:
  Sink() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays zero, so the kernel picks a free one, which getsockname reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since accept_loop needs the listening socket. A client that connects before
    // the thread runs waits in the listen backlog.
    acceptor_ = std::jthread([this] { accept_loop(); });
  }
  ~Sink() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    // Shutting down the listener wakes a blocked accept4. The join has to come before open_ is
    // walked, or a connection accepted late would be missed and its thread left waiting in recv.
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

  int port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([fd] {
        karvo::UniqueFd owned(fd);
        serve(fd);
      });
    }
  }

  static bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
      // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the peer into an error return; without it SIGPIPE would end the whole bench.
      ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  static std::string reply_for(std::string_view method, std::string_view target) {
    // Without a '?', find gives npos and adding 1 wraps to 0, so this would yield the whole
    // target; the next line empties it. "/bench/big.bin?uploads" gives "uploads".
    auto query = target.substr(std::min(target.size(), target.find('?') + 1));
    if (target.find('?') == std::string_view::npos) query = {};
    std::string body;
    std::string status = "200 OK";
    // A multipart upload opens with a POST to ?uploads and closes with a second POST. Part PUTs
    // match no branch and get an empty 200, whose ETag header the client needs for the closing
    // request.
    if (method == "POST" && query.starts_with("uploads")) {
      body = "<InitiateMultipartUploadResult><UploadId>bench</UploadId></InitiateMultipartUploadResult>";
    } else if (method == "POST") {
      body = "<CompleteMultipartUploadResult><ETag>\"done\"</ETag></CompleteMultipartUploadResult>";
    } else if (method == "DELETE") {
      status = "204 No Content";
    }
    return fmt::format("HTTP/1.1 {}\r\nETag: \"etag\"\r\nContent-Length: {}\r\n\r\n{}", status, body.size(), body);
  }

  // Answers requests one after another on the same connection. head carries bytes received beyond
  // the current request over to the next round, and a closed or failed connection ends the loop.
  static void serve(int fd) {
    std::vector<char> buffer(kReceiveBytes);
    std::string head;
    while (true) {
      std::size_t end;
      while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        head.append(buffer.data(), static_cast<std::size_t>(got));
      }
      std::string request = head.substr(0, end + 4);
      std::string rest = head.substr(end + 4);
      // "PUT /bench/curl.bin HTTP/1.1" splits at its two spaces into the method "PUT" and the
      // target "/bench/curl.bin".
      auto first_space = request.find(' ');
      std::string method = request.substr(0, first_space);
      std::string target = request.substr(first_space + 1, request.find(' ', first_space + 1) - first_space - 1);
      std::uint64_t length = 0;
      std::string lowered = request;
      // Header names are case-insensitive, so they are searched in a lowered copy. The cast
      // matters because tolower is undefined for negative char values.
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lowered.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text, line break and colon included; strtoull skips the
        // blank after it. A request without this header counts as having no body.
        length = std::strtoull(lowered.c_str() + at + 17, nullptr, 10);
      }
      // A client that sent this header may hold its body back until the interim reply or its own
      // timeout, and that wait would count as upload time.
      if (lowered.find("\r\nexpect: 100-continue") != std::string::npos && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
      }
      // Part of the body may have arrived with the headers. With length 10 and 4 bytes in rest, 6
      // remain to be received; with 15 bytes in rest, the last 5 stay in head as the start of the
      // next request.
      std::uint64_t have = std::min<std::uint64_t>(rest.size(), length);
      head = rest.substr(have);
      while (have < length) {
        // The cap at length - have keeps recv from swallowing bytes of a following request.
        ssize_t got = ::recv(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), length - have), 0);
        if (got <= 0) return;
        have += static_cast<std::uint64_t>(got);
      }
      if (!send_all(fd, reply_for(method, target))) return;
    }
  }

  karvo::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::jthread> connections_;
  std::jthread acceptor_;
};

void make_file(const std::filesystem::path& path, std::uint64_t size) {
  std::string block(1 << 20, '\0');
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0, n = 0; written < size; written += block.size(), ++n) {
    // Changes one byte in each 4 KiB, so neighbouring blocks differ without refilling the whole
    // MiB: page 0 holds 0 in the first block and 1 in the second.
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(n + i / 4096);
    // The last write is cut to what is left, so sizes that aren't whole MiB come out exact.
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
  }
}

int upload(const std::string& file, int port) {
  os::S3Target target;
  target.path = os::ObjectPath{"bench", "big.bin", "s3://bench/big.bin"};
  // Any keys will do, because the sink never looks at the request's authorization.
  target.keys = os::S3Keys{"AKIDBENCH", "bench-secret", std::nullopt};
  target.endpoint = fmt::format("http://127.0.0.1:{}", port);
  target.allow_http = true;
  auto done = os::s3_upload(target, file, os::make_context({}));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}

/// This process's peak resident memory in MB (VmHWM counts only what this
/// program touched since exec, unlike ru_maxrss after a spawn).
double own_peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmHWM:   51200 kB" strtod skips the blanks and stops at the unit, giving 51200 / 1024 =
    // 50 MB.
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

/// Runs this program's upload mode in a child, which reports its own peak.
double child_peak_mb(const std::string& file, int port) {
  // Resolved here because popen runs the command through a shell, where /proc/self/exe would name
  // another program.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = fmt::format("'{}' --upload '{}' {}", self, file, port);
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, child) != nullptr;
  // pclose stands first so that the child is reaped even when nothing was read. A failed child or
  // missing output gives -1.
  if (::pclose(child) != 0 || !read) return -1;
  return std::strtod(line, nullptr);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Child mode, handled before any folder or sink is made. Its single output line is what
  // child_peak_mb parses, so nothing else may go to stdout here.
  if (argc == 4 && std::string_view(argv[1]) == "--upload") {
    if (upload(argv[2], std::atoi(argv[3])) != 0) return 1;
    fmt::print("{:.1f}\n", own_peak_mb());
    return 0;
  }
  auto folder = karvo::TempDir::create();
  if (!folder) return 1;
  Sink sink;
  const auto file = folder->path() / "two.bin";
  make_file(file, 2 * kGiB);

  // Best of three runs each, interleaved, so a busy machine hurts both alike.
  double ours = 1e9;
  double theirs = 1e9;
  const std::string command = fmt::format(
      "curl -s -S -o /dev/null --upload-file '{}' http://127.0.0.1:{}/bench/curl.bin", file.string(), sink.port());
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    if (upload(file.string(), sink.port()) != 0) return 1;
    ours = std::min(ours, seconds_since(start));
    start = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    theirs = std::min(theirs, seconds_since(start));
  }
  const double mib = static_cast<double>(2 * kGiB) / (1 << 20);
  fmt::print("s3 multipart upload of 2 GiB: {:.2f} s, {:.0f} MiB/s\n", ours, mib / ours);
  fmt::print("curl --upload-file of 2 GiB:  {:.2f} s, {:.0f} MiB/s\n", theirs, mib / theirs);
  // Both sent the same number of bytes, so the throughput ratio is the inverse ratio of the times:
  // 4 s against curl's 6 s prints 1.50.
  fmt::print("ratio (ours / curl's throughput): {:.2f}\n", theirs / ours);
  // Each file is removed before the next is made, so the folder holds 4 GiB at most instead of 7.
  std::filesystem::remove(file);

  for (std::uint64_t gib : {1, 4}) {
    const auto sized = folder->path() / fmt::format("{}.bin", gib);
    make_file(sized, gib * kGiB);
    fmt::print("peak memory of the upload at {} GiB: {:.1f} MB\n", gib, child_peak_mb(sized.string(), sink.port()));
    std::filesystem::remove(sized);
  }
  return 0;
}
