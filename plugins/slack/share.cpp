// Implementation details: a delivery resolves its channel ID before reading
// any file, so a wrong target costs no upload; a direct message is probed
// with an empty post (Slack answers "no_text" when posting would work).
// Files go up one at a time, each held in memory only during its upload.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <set>

#include "karvo-base/read_file.h"
#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/plugin/connection_values.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-text/unicode.h"
#include "plugins/slack/slack.h"

namespace karvo_slack {
namespace {

using karvo_protocol::plugin::Delivery;

// Returns null when the member is missing, but a pointer to a JSON null when it is there and null;
// message_option has to check for both. The pointer is valid only as long as `value`.
const Json* member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

const std::string* string_at(const Json& value, const char* name) {
  const Json* found = member(value, name);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The delivery's own options beat the profile: a `user` wins over the profile's default `channel`,
// which is read only when neither option is set. A default that is blank after trimming counts as
// none.
karvo::Result<Target> choose_target(const Delivery& delivery) {
  auto channel = Target::from(delivery.options, "channel");
  if (!channel) return karvo::fail(std::move(channel).error());
  auto user = Target::from(delivery.options, "user");
  if (!user) return karvo::fail(std::move(user).error());
  if (*channel && *user) {
    return karvo::fail("give the slack destination either `channel` or `user`, not both");
  }
  if (*channel) return Target{Target::Kind::Channel, std::move(**channel)};
  if (*user) return Target{Target::Kind::User, std::move(**user)};
  if (auto fallback = karvo_protocol::plugin::conn_str(delivery.connection, "channel")) {
    const std::string_view text = karvo_text::unicode::trim(*fallback);
    if (!text.empty()) return Target{Target::Kind::Channel, std::string(text)};
  }
  return karvo::fail(
      "the slack destination needs `channel:` (or `user:`), or a default `channel` in the profile");
}

// A missing or null message gives an empty optional, and the share then carries no comment. A
// string passes as it is, even an empty one, and any other type is an error instead of being
// converted.
karvo::Result<std::optional<std::string>> message_option(const Json& options) {
  const Json* value = member(options, "message");
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return karvo::fail(fmt::format("slack option `message` must be a string, got {}",
                                   karvo_protocol::msg::dump_compact(*value)));
  }
  return std::optional<std::string>(value->get<std::string>());
}

// Turns a user into the ID of the direct message channel, which the later share needs, and then
// checks that posting there would work.
karvo::Result<std::string> open_direct_message(Api& api, const Target& target) {
  auto opened = api.call("conversations.open", {{"users", target.text}}, target);
  if (!opened) return karvo::fail(std::move(opened).error());
  const Json* channel = member(*opened, "channel");
  const std::string* id = channel != nullptr ? string_at(*channel, "id") : nullptr;
  if (id == nullptr) return karvo::fail("Slack's conversations.open reply had no channel ID");
  // Uses send and not call, because the answer hoped for is itself an error, which call would turn
  // into a failure.
  auto probe = api.send("chat.postMessage", {{"channel", *id}});
  if (!probe) return karvo::fail(std::move(probe).error());
  const std::string* error = string_at(*probe, "error");
  // Anything but "no_text" stops the delivery, including a reply without an `error`.
  if (error == nullptr || *error != "no_text") {
    return karvo::fail(explain("chat.postMessage", *probe, target));
  }
  return *id;
}

karvo::Result<std::string> find_channel(Api& api, const Target& target) {
  // Drops the leading "#", which channel_id has checked for. The comparison below is exact, so
  // case matters.
  const std::string name = target.text.substr(1);
  std::optional<std::string> cursor;
  // A server that hands out a cursor it already gave would page for ever.
  std::set<std::string> seen;
  while (true) {
    // Built afresh for each page, so a request carries the newest cursor and no older one.
    // Archived channels are left out of the listing, so their names end in the "no Slack channel"
    // message.
    Params params = {{"types", "public_channel,private_channel"},
                     {"exclude_archived", "true"},
                     {"limit", "1000"}};
    if (cursor) params.emplace_back("cursor", *cursor);
    auto page = api.call("conversations.list", params, target);
    if (!page) return karvo::fail(std::move(page).error());
    const Json* channels = member(*page, "channels");
    if (channels != nullptr && channels->is_array()) {
      for (const Json& channel : *channels) {
        const std::string* found = string_at(channel, "name");
        if (found == nullptr || *found != name) continue;
        if (const std::string* id = string_at(channel, "id")) return *id;
        // A match without a usable ID ends only this page; the search goes on with the next one.
        break;
      }
    }
    const Json* metadata = member(*page, "response_metadata");
    const std::string* next = metadata != nullptr ? string_at(*metadata, "next_cursor") : nullptr;
    // An empty cursor marks the last page just as a missing one does.
    if (next == nullptr || next->empty()) break;
    // insert reports false for a cursor already in the set: after A, B and A again, the third page
    // ends the search with an error.
    if (!seen.insert(*next).second) {
      return karvo::fail(
          fmt::format("Slack's conversations.list handed out the cursor `{}` a second time while "
                      "looking for {}; stopped paging",
                      *next, target.text));
    }
    cursor = *next;
  }
  return karvo::fail(
      fmt::format("no Slack channel named {} is visible to the bot; check the name, invite the bot "
                  "to a private channel, or use "
                  "the channel ID",
                  target.text));
}

// Text without a leading "#" is taken for a channel ID and returned as it is, without a request to
// Slack.
karvo::Result<std::string> channel_id(Api& api, const Target& target) {
  if (target.kind == Target::Kind::User) return open_direct_message(api, target);
  if (target.text.starts_with('#')) return find_channel(api, target);
  return target.text;
}

/// Uploads one file and returns its {"id", "title"} entry.
karvo::Result<Json> upload_file(Api& api, const Target& target, const std::string& path) {
  auto bytes = karvo::read_file(path);
  if (!bytes) return karvo::fail(fmt::format("can't read {}: {}", path, bytes.error()));
  // Only the last part of the path is used, so "/tmp/out/report.csv" becomes "report.csv". File
  // names may hold bytes that aren't UTF-8, while the title ends up in JSON, which has to be.
  const std::string title = karvo_text::lossy_utf8(std::filesystem::path(path).filename().string());
  // The announced length is that of the bytes in memory, and the same bytes are sent below, so a
  // change to the file on disk in between can't make the two differ.
  auto slot = api.call("files.getUploadURLExternal",
                       {{"filename", title}, {"length", std::to_string(bytes->size())}}, target);
  if (!slot) return karvo::fail(std::move(slot).error());
  // Both pointers lead into `slot`, which therefore has to stay alive until the entry is built.
  const std::string* url = string_at(*slot, "upload_url");
  const std::string* file_id = string_at(*slot, "file_id");
  if (url == nullptr || file_id == nullptr) {
    return karvo::fail("Slack's upload reply had no `upload_url`/`file_id`");
  }
  auto sent = api.upload(*url, *bytes);
  if (!sent) {
    return karvo::fail(fmt::format("uploading {} to Slack failed: {}", title, sent.error()));
  }
  Json entry = Json::object();
  entry["id"] = *file_id;
  entry["title"] = title;
  return entry;
}

// Words the result for the user: a channel given by name reads like "slack #ops (C1): link, link",
// and one given by ID like "slack C1". Files without a permalink are skipped, and without any link
// the colon goes too.
std::string location(const Target& target, const std::string& id, const Json& shared) {
  std::string where = id;
  if (target.kind == Target::Kind::User) {
    where = fmt::format("DM with {}", target.text);
  } else if (target.text.starts_with('#')) {
    where = fmt::format("{} ({})", target.text, id);
  }
  std::vector<std::string> links;
  const Json* files = member(shared, "files");
  if (files != nullptr && files->is_array()) {
    for (const Json& file : *files) {
      if (const std::string* link = string_at(file, "permalink")) links.push_back(*link);
    }
  }
  if (links.empty()) return fmt::format("slack {}", where);
  return fmt::format("slack {}: {}", where, fmt::join(links, ", "));
}

}  // namespace

// Checks the target, message and token before the first request, then uploads the files in order
// and shares them with a single call. One failed file ends the delivery before that call, so the
// files already uploaded aren't posted to the channel.
karvo::Result<std::string> Slack::deliver_files(const Delivery& delivery) {
  auto target = choose_target(delivery);
  if (!target) return karvo::fail(std::move(target).error());
  auto message = message_option(delivery.options);
  if (!message) return karvo::fail(std::move(message).error());
  auto token = karvo_protocol::plugin::conn_required(delivery.connection, "token");
  if (!token) return karvo::fail(std::move(token).error());
  // A profile may point `api_url` at another server; without one the public address is used.
  std::string base =
      karvo_protocol::plugin::conn_str(delivery.connection, "api_url").value_or(kPublicApiBase);
  auto api = Api::create(std::move(base), std::move(*token), environment_);
  if (!api) return karvo::fail(std::move(api).error());

  auto id = channel_id(*api, *target);
  if (!id) return karvo::fail(std::move(id).error());
  Json uploaded = Json::array();
  for (const auto& file : delivery.files) {
    auto entry = upload_file(*api, *target, file.local_path);
    if (!entry) return karvo::fail(std::move(entry).error());
    uploaded.push_back(std::move(*entry));
  }
  // The form field `files` holds a JSON array as text, such as [{"id":"F1","title":"a.csv"}], with
  // the entries in the order of the delivery's files.
  Params share = {{"files", karvo_protocol::msg::dump_compact(uploaded)}, {"channel_id", *id}};
  if (*message) share.emplace_back("initial_comment", **message);
  auto shared = api->call("files.completeUploadExternal", share, *target);
  if (!shared) return karvo::fail(std::move(shared).error());
  return location(*target, *id, *shared);
}

}  // namespace karvo_slack
