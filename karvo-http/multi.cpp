// Implementation details: each started request keeps its Transfer (the
// callbacks' state) in a node of its own, found again through the easy
// handle's private pointer when libcurl reports it done.
#include "karvo-http/multi.h"

#include <curl/curl.h>

#include <map>

#include "karvo-http/transfer.h"

namespace karvo_http {
namespace {

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Lives on the heap and stays at one address until its map entry is erased, because libcurl holds
// raw pointers into `transfer`.
struct Active {
  std::uint64_t tag;
  CURL* curl;
  detail::Transfer transfer;
};

}  // namespace

struct Multi::State {
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::map<CURL*, std::unique_ptr<Active>> active;

  // The body runs before the members are destroyed, so the multi handle and every node are still
  // alive while the easy handles are detached.
  ~State() {
    for (auto& [curl, node] : active) {
      curl_multi_remove_handle(multi.get(), curl);
      // The outcome is dropped; this only unhooks the handle.
      (void)detail::conclude(curl, node->transfer, CURLE_ABORTED_BY_CALLBACK);
    }
  }
};

Multi::Multi(std::unique_ptr<State> state) : state_(std::move(state)) {}
Multi::Multi(Multi&&) noexcept = default;
Multi& Multi::operator=(Multi&&) noexcept = default;
Multi::~Multi() = default;

karvo::Result<Multi, std::string> Multi::create() {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return karvo::unexpected(std::string("no HTTP client"));
  auto state = std::make_unique<State>();
  state->multi.reset(multi);
  return Multi(std::move(state));
}

karvo::Result<void, std::string> Multi::start(Handle& handle, const Request& request, std::uint64_t tag) {
  auto* curl = static_cast<CURL*>(handle.get());
  // The node is allocated before prepare() runs, so the addresses prepare() hands to libcurl stay
  // valid when the pointer moves into the map.
  auto node = std::make_unique<Active>(Active{tag, curl, detail::Transfer{request}});
  detail::prepare(curl, node->transfer);
  CURLMcode code = curl_multi_add_handle(state_->multi.get(), curl);
  // A refused handle never enters the map, so it has to be unhooked here, before `node` is
  // destroyed on return.
  if (code != CURLM_OK) {
    (void)detail::conclude(curl, node->transfer, CURLE_FAILED_INIT);
    return karvo::unexpected(std::string(curl_multi_strerror(code)));
  }
  state_->active.emplace(curl, std::move(node));
  return {};
}

std::size_t Multi::running() const { return state_->active.size(); }

std::vector<Finished> Multi::poll(std::chrono::milliseconds wait) {
  std::vector<Finished> finished;
  CURLM* multi = state_->multi.get();
  // One pass: lets libcurl do what it can without blocking, then drains its queue of messages.
  auto collect = [&] {
    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = state_->active.find(message->easy_handle);
      if (found == state_->active.end()) continue;
      // The message doesn't survive curl_multi_remove_handle, so the result is copied out first
      // and the handle is taken from the map from here on.
      CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, found->first);
      Active& node = *found->second;
      finished.push_back({node.tag, detail::conclude(node.curl, node.transfer, code)});
      // Comes last: conclude() still reads the node, and erasing frees it.
      state_->active.erase(found);
    }
  };
  collect();
  // With nothing in flight the wait still ends early on wakeup().
  if (!finished.empty() || wait.count() == 0) return finished;
  // Blocks until there is network activity, a wakeup or the time limit; the second pass may still
  // find nothing finished and return an empty list.
  curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  collect();
  return finished;
}

void Multi::wakeup() { curl_multi_wakeup(state_->multi.get()); }

void Multi::cancel_all() {
  for (auto& [curl, node] : state_->active) {
    curl_multi_remove_handle(state_->multi.get(), curl);
    (void)detail::conclude(curl, node->transfer, CURLE_ABORTED_BY_CALLBACK);
  }
  // The nodes go only after the loop, once no handle points into them.
  state_->active.clear();
}

}  // namespace karvo_http
