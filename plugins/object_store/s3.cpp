// Implementation details: the file is read and digested off this thread
// (part_reader.h), whose first part comes marked as the last when the file
// fits one buffer: a file of exactly one buffer goes as a single PUT. Parts go
// out through the multi interface as they come; the reader waits for a free
// buffer, so the parts in flight stay within the plan's limit. Every failure
// after the upload started aborts it, including a refused last part or
// completion, so no invisible half-upload stays stored.
#include "plugins/object_store/s3.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "karvo-base/unique_fd.h"
#include "karvo-http/multi.h"
#include "karvo-http/status.h"
#include "plugins/object_store/aws_chain.h"
#include "plugins/object_store/error_reply.h"
#include "plugins/object_store/part_reader.h"
#include "plugins/object_store/s3_client.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The usual part size, and so also the largest file sent as a single PUT under the usual plan.
constexpr std::size_t kBufferBytes = 8 * kMiB;
constexpr std::size_t kMaxPartsInFlight = 8;
constexpr long kUploadBufferBytes = 512 * 1024;
// S3 accepts at most this many parts in one upload; plan_parts enlarges the parts to stay within
// it.
constexpr std::uint64_t kMaxParts = 10000;
// An upper bound for one wait; the reader's wakeup normally ends it sooner.
constexpr std::chrono::milliseconds kPollWait{200};
constexpr std::string_view kDefaultRegion = "us-east-1";

std::string system_text(int error) { return std::system_category().message(error); }

/// The outcome of a request S3 answered: nothing, or what the refusal says.
karvo::Result<karvo_http::Reply> accepted(karvo::Result<karvo_http::Reply, std::string> reply) {
  if (!reply) return karvo::fail(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return karvo::fail(describe_error_reply(reply->status, reply->body));
  return std::move(*reply);
}

// Sends the requests that go one at a time: the whole-file PUT and the start, completion and abort
// of a multipart upload. They share one handle, made on first use. The client and settings are
// held by reference and must outlive it.
class Sender {
 public:
  Sender(const S3Client& client, const karvo_http::Settings& settings) : client_(client), settings_(settings) {}

  karvo::Result<karvo_http::Reply> send(std::string method, sigv4::Pairs query, std::string body,
                                        std::optional<std::string> hash = std::nullopt) {
    // A part from the reader brings its digest along, so it is passed on; other bodies use the
    // overload without one.
    auto request = hash ? client_.request(std::move(method), std::move(query), std::move(body), std::move(*hash))
                        : client_.request(std::move(method), std::move(query), std::move(body));
    if (!request) return karvo::fail(std::move(request.error()));
    if (!handle_) {
      auto handle = karvo_http::Handle::create(settings_);
      if (!handle) return karvo::fail(std::move(handle.error()));
      handle_.emplace(std::move(*handle));
    }
    return accepted(karvo_http::perform(*handle_, *request));
  }

 private:
  const S3Client& client_;
  const karvo_http::Settings& settings_;
  std::optional<karvo_http::Handle> handle_;
};

// One multipart upload: begin, then start and poll in turns, then either complete or abort. The
// destructor doesn't abort, so the owner must do it on every failure after begin. The part number
// is the transfer's tag and the key of both maps. The references passed to begin must outlive the
// object.
class MultipartUpload {
 public:
  static karvo::Result<std::unique_ptr<MultipartUpload>> begin(const S3Client& client, Sender& sender,
                                                                const karvo_http::Settings& settings,
                                                                karvo_http::Multi& multi) {
    auto reply = sender.send("POST", {{"uploads", ""}}, "");
    if (!reply) return karvo::fail(std::move(reply.error()));
    pugi::xml_document document;
    // The parse result needs no check: in pugixml a missing node yields an empty text, so a
    // malformed reply is caught by the test for an empty id.
    document.load_buffer(reply->body.data(), reply->body.size());
    std::string upload_id = document.child("InitiateMultipartUploadResult").child("UploadId").text().as_string();
    if (upload_id.empty()) return karvo::fail("the service started a multipart upload without naming it");
    // The constructor is private, which make_unique couldn't call.
    return std::unique_ptr<MultipartUpload>(new MultipartUpload(client, sender, settings, multi, std::move(upload_id)));
  }

  karvo::Result<void> start(FilePart part) {
    auto handle = idle_handle();
    if (!handle) return karvo::fail(std::move(handle.error()));
    auto request = client_.request("PUT", {{"partNumber", std::to_string(part.number)}, {"uploadId", upload_id_}},
                                   std::move(part.bytes), std::move(part.hash));
    if (!request) return karvo::fail(std::move(request.error()));
    // The slot is on the heap, so the handle and request given to the transfer keep their
    // addresses when it moves into in_flight_. They stay there until poll or abort removes them.
    auto slot = std::make_unique<InFlight>(InFlight{std::move(*handle), std::move(*request)});
    if (auto started = multi_.start(slot->handle, slot->request, part.number); !started) {
      return karvo::fail(std::move(started.error()));
    }
    in_flight_.emplace(part.number, std::move(slot));
    return {};
  }

  /// Moves the parts along, waiting up to `wait` when none has ended; gives
  /// the bytes of the parts the service took, or the first refusal.
  karvo::Result<std::vector<std::string>> poll(std::chrono::milliseconds wait) {
    std::vector<std::string> sent;
    for (karvo_http::Finished& finished : multi_.poll(wait)) {
      // Tags come from start, which files the slot under the same number, so the lookup finds it.
      auto found = in_flight_.find(finished.tag);
      // The handle and the body are recovered before the reply is judged, as the slot is erased
      // next.
      idle_.push_back(std::move(found->second->handle));
      sent.push_back(std::move(found->second->request.body));
      in_flight_.erase(found);
      auto reply = accepted(std::move(finished.reply));
      // Leaving here drops the remaining finished parts and the buffers collected so far, so after
      // a failure the upload can only be aborted.
      if (!reply) return karvo::fail(std::move(reply.error()));
      auto etag = karvo_http::header_value(*reply, "ETag");
      if (!etag) return karvo::fail(fmt::format("the service accepted part {} without an ETag", finished.tag));
      etags_[finished.tag] = std::move(*etag);
    }
    return sent;
  }

  /// Completes the upload once every part went through.
  karvo::Result<void> complete() {
    std::string body = "<CompleteMultipartUpload>";
    // Parts end in any order, but S3 wants them listed by ascending number, which the map's order
    // provides. An ETag normally includes its quotes: "abc" for part 1 is written as PartNumber 1
    // and ETag &quot;abc&quot;.
    for (const auto& [number, etag] : etags_) {
      body += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", number, escaped(etag));
    }
    body += "</CompleteMultipartUpload>";
    auto reply = sender_.send("POST", {{"uploadId", upload_id_}}, std::move(body));
    if (!reply) return karvo::fail(std::move(reply.error()));
    // A completion can fail after its 200 status line went out; the body then is an error document.
    if (error_code(reply->body)) return karvo::fail(describe_error_reply(reply->status, reply->body));
    return {};
  }

  /// Cancels the parts in flight, then the upload; best effort, its outcome is dropped.
  void abort() {
    // The transfers use the handles and requests in the slots, so they are cancelled before the
    // slots are destroyed. The DELETE goes last, so no part of ours is still being sent when the
    // upload is removed.
    multi_.cancel_all();
    in_flight_.clear();
    (void)sender_.send("DELETE", {{"uploadId", upload_id_}}, "");
  }

 private:
  struct InFlight {
    karvo_http::Handle handle;
    karvo_http::Request request;
  };

  MultipartUpload(const S3Client& client, Sender& sender, const karvo_http::Settings& settings,
                  karvo_http::Multi& multi, std::string upload_id)
      : client_(client), sender_(sender), settings_(settings), multi_(multi), upload_id_(std::move(upload_id)) {}

  static std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  karvo::Result<karvo_http::Handle> idle_handle() {
    // A handle is made only when none is idle, so their number follows the most parts in flight at
    // once.
    if (idle_.empty()) {
      auto handle = karvo_http::Handle::create(settings_);
      if (!handle) return karvo::fail(std::move(handle.error()));
      // libcurl copies a body through this buffer: the default 64 KiB makes
      // eight times the calls for the same bytes.
      curl_easy_setopt(static_cast<CURL*>(handle->get()), CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
      return std::move(*handle);
    }
    karvo_http::Handle handle = std::move(idle_.back());
    idle_.pop_back();
    return handle;
  }

  const S3Client& client_;
  Sender& sender_;
  const karvo_http::Settings& settings_;
  karvo_http::Multi& multi_;
  std::string upload_id_;
  std::vector<karvo_http::Handle> idle_;
  std::map<std::uint64_t, std::unique_ptr<InFlight>> in_flight_;
  std::map<std::uint64_t, std::string> etags_;
};

/// Sends the parts the reader hands over; a failure after the multipart upload
/// began aborts it.
karvo::Result<void> copy(int fd, const PartPlan& plan, const S3Client& client, Sender& sender,
                         const karvo_http::Settings& settings) {
  // Declared before the reader, so it is destroyed after it: the reader's threads call wakeup
  // until they are joined.
  auto multi = karvo_http::Multi::create();
  if (!multi) return karvo::fail(std::move(multi.error()));
  karvo_http::Multi& waker = *multi;
  // One buffer more than the parts in flight: the one being filled.
  PartReader reader(fd, plan.part_bytes, plan.parts_in_flight + 1, plan.parts_in_flight, [&waker] { waker.wakeup(); });
  // Stays null until a part shows that the file needs more than one; fail_with uses this to decide
  // whether there is anything to abort.
  std::unique_ptr<MultipartUpload> upload;
  auto fail_with = [&](std::string text) -> karvo::Result<void> {
    if (upload) upload->abort();
    return karvo::fail(std::move(text));
  };
  std::optional<std::uint64_t> parts_in_file;
  std::uint64_t parts_sent = 0;
  // The count is unknown until the last part turns up, which may be before earlier ones. A 20 MiB
  // file gives parts of 8, 8 and 4 MiB; the third sets the count to 3, and the loop ends once
  // three are sent.
  while (!parts_in_file || parts_sent < *parts_in_file) {
    auto parts = reader.take();
    if (!parts) return fail_with(std::move(parts.error()));
    for (FilePart& part : *parts) {
      if (part.last) parts_in_file = part.number;
      // Both tests are needed: the last part of a longer file can be digested first, and then its
      // number is above 1. An empty file also takes this way, as an empty object.
      if (!upload && part.last && part.number == 1) {
        auto put = sender.send("PUT", {}, std::move(part.bytes), std::move(part.hash));
        if (!put) return karvo::fail(std::move(put.error()));
        return {};
      }
      if (!upload) {
        auto begun = MultipartUpload::begin(client, sender, settings, *multi);
        // No upload id is known yet, so there is nothing to abort.
        if (!begun) return karvo::fail(std::move(begun.error()));
        upload = std::move(*begun);
      }
      if (auto started = upload->start(std::move(part)); !started) return fail_with(std::move(started.error()));
    }
    if (!upload) {
      // Nothing in flight yet: this only waits for the reader's call.
      multi->poll(kPollWait);
      continue;
    }
    // After new parts the transfers are only moved along, and the loop returns at once to the
    // reader. Without new parts it sleeps until a transfer moves, the reader calls or the wait is
    // over.
    auto sent = upload->poll(parts->empty() ? kPollWait : std::chrono::milliseconds(0));
    if (!sent) return fail_with(std::move(sent.error()));
    // Without this the reader would stop once all its buffers were handed out, and the last part
    // would never come.
    for (std::string& bytes : *sent) reader.give_back(std::move(bytes));
    parts_sent += sent->size();
  }
  // The upload exists here: the count is at least 1, and parts_sent grows only through its poll.
  if (auto done = upload->complete(); !done) return fail_with(std::move(done.error()));
  return {};
}

struct Credentialed {
  CredentialSource source;
  std::string region;
};

// Keys in the target win, and the chain is then not consulted. The region is the target's, else
// the chain's, else the default. The source is a callable, so chain credentials are fetched when
// it is called, not here.
karvo::Result<Credentialed> credentials_for(const S3Target& target, const Context& context) {
  if (target.keys) {
    sigv4::Credentials keys{target.keys->access_key_id, target.keys->secret_access_key, target.keys->session_token};
    // The keys are captured by value, so the source doesn't depend on the target's lifetime.
    return Credentialed{[keys] { return karvo::Result<sigv4::Credentials>(keys); },
                        target.region.value_or(std::string(kDefaultRegion))};
  }
  auto chain = aws_chain(target.profile, context);
  if (!chain) return karvo::fail(std::move(chain.error()));
  std::string region = target.region.value_or(chain->region.value_or(std::string(kDefaultRegion)));
  // A shared owner for the lambda, which outlives `chain`.
  std::shared_ptr<AwsCredentialProvider> provider = chain->provider;
  return Credentialed{[provider]() -> karvo::Result<sigv4::Credentials> {
                        auto fetched = provider->credentials();
                        if (!fetched) return karvo::fail(fmt::format("S3 credentials: {}", aws_error(fetched.error())));
                        return std::move(*fetched);
                      },
                      std::move(region)};
}

}  // namespace

// Up to 80,000 MiB, 10,000 parts of 8 MiB suffice. For 100 GiB, 10,737,419 bytes per part are
// needed, rounded up to 11 MiB, and 64 MiB / 11 MiB leaves 5 parts in flight. So larger parts mean
// fewer at once and roughly constant memory.
PartPlan plan_parts(std::uint64_t file_bytes) {
  PartPlan plan{kBufferBytes, kMaxPartsInFlight};
  if (file_bytes <= kMaxParts * kBufferBytes) return plan;
  // Rounded up, since rounding down could take the file past the part limit.
  const std::uint64_t needed = (file_bytes + kMaxParts - 1) / kMaxParts;
  plan.part_bytes = static_cast<std::size_t>((needed + kMiB - 1) / kMiB * kMiB);
  // Parts above 64 MiB would divide to 0 and nothing could be sent, hence at least one.
  plan.parts_in_flight = std::max<std::size_t>(1, kBufferBytes * kMaxPartsInFlight / plan.part_bytes);
  return plan;
}

// Credentials source and address are settled before the file is opened, so a configuration error
// is reported first. The descriptor belongs to this function and stays open throughout copy, whose
// reader borrows it.
karvo::Result<void> s3_upload(const S3Target& target, const std::string& local_path, const Context& context) {
  auto credentials = credentials_for(target, context);
  if (!credentials) return karvo::fail(std::move(credentials.error()));
  auto address = s3_address(target, credentials->region);
  if (!address) return karvo::fail(std::move(address.error()));
  S3Client client(std::move(*address), std::move(credentials->source), context.now);

  karvo::UniqueFd fd(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return karvo::fail(fmt::format("can't read {}: {}", local_path, system_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return karvo::fail(fmt::format("can't read {}: {}", local_path, system_text(errno)));
  // Opening a directory for reading succeeds, so it is refused here with the system's own text,
  // before any request is sent.
  if (S_ISDIR(info.st_mode)) return karvo::fail(fmt::format("can't read {}: {}", local_path, system_text(EISDIR)));

  Sender sender(client, context.http);
  // The size only selects the plan; the reader goes on to the end of the file, whatever size was
  // reported.
  auto copied = copy(fd.get(), plan_parts(static_cast<std::uint64_t>(info.st_size)), client, sender, context.http);
  if (!copied) return karvo::fail(fmt::format("upload to {} failed: {}", target.path.location, copied.error()));
  return {};
}

}  // namespace karvo_plugin_object_store
