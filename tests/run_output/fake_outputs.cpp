// The plugin package the output-side tests drive: the format `record` and the
// destinations `drop`, `bundle` (takes several files at once) and `broken`.
// Every request is appended as one JSON line to `outputs.log` in the working
// folder (the project root), so tests can see exactly what reached a plugin.
//
// `record` writes one file per `write` holding a line per result set
// ("<name>: <rows> rows in <batches> batches") and warns "<n> sets written";
// with the option `fail` it refuses the write.
// `drop` declares the connection fields `bucket` and secret `api_key` and
// answers "drop://<bucket>/<remote path>"; `broken` fails every delivery.
#include <fstream>

#include <fmt/format.h>

#include "karvo-protocol/plugin/plugin.h"

namespace {

namespace kp = karvo_protocol;
using kp::msg::Json;

void log_request(const Json& line) { std::ofstream("outputs.log", std::ios::app) << line.dump() << "\n"; }

Json metas_json(const std::vector<kp::msg::ResultSetMeta>& metas) {
  Json list = Json::array();
  for (const auto& meta : metas) {
    Json entry{{"name", meta.name}, {"query", meta.query}, {"result_index", meta.result_index}};
    if (meta.anchor) entry["anchor"] = *meta.anchor;
    if (meta.header) entry["header"] = *meta.header;
    if (!meta.columns.empty()) entry["columns"] = kp::msg::to_json(meta.columns);
    list.push_back(std::move(entry));
  }
  return list;
}

/// Options the tests pass; any other key is refused by the runtime's check.
std::vector<kp::msg::OptionField> test_options() {
  using kp::msg::OptionField;
  using kp::msg::OptionType;
  return {OptionField::make("a", OptionType::Any, "Anything"), OptionField::make("z", OptionType::Any, "Anything"),
          OptionField::make("acl", OptionType::Any, "Anything"), OptionField::make("n", OptionType::Any, "Anything"),
          OptionField::make("tags", OptionType::Any, "Anything"),
          OptionField::make("fail", OptionType::Any, "Refuse the write")};
}

class RecordFormat final : public kp::plugin::Format {
 public:
  std::vector<kp::msg::OptionField> options() const override { return test_options(); }
  karvo::Result<std::vector<std::string>> write(const kp::plugin::WriteRequest& request,
                                                 kp::plugin::ResultSets& sets) override {
    Json line{{"request", "write"}, {"path", request.path}, {"options", request.options},
              {"result_sets", metas_json(request.result_sets)}};
    if (request.template_value) line["template"] = *request.template_value;
    log_request(line);
    if (request.options.contains("fail")) return karvo::fail("the disk is full");
    std::ofstream out(request.path);
    std::size_t written = 0;
    while (true) {
      auto set = sets.next_set();
      if (!set) return karvo::unexpected(std::move(set).error());
      if (!*set) break;
      std::uint64_t rows = 0;
      std::uint64_t batches = 0;
      while (true) {
        auto batch = (*set)->next_batch();
        if (!batch) return karvo::unexpected(std::move(batch).error());
        if (!*batch) break;
        rows += static_cast<std::uint64_t>((*batch)->num_rows);
        ++batches;
      }
      out << (*set)->meta().name << ": " << rows << " rows in " << batches << " batches\n";
      ++written;
    }
    sets.warnings.push_back(fmt::format("{} sets written", written));
    return std::vector<std::string>{request.path};
  }
};

class FakeDestination final : public kp::plugin::Destination {
 public:
  explicit FakeDestination(std::string name) : name_(std::move(name)) {}

  std::vector<kp::msg::OptionField> options() const override { return test_options(); }

  std::vector<kp::msg::ConnectionField> connection_fields() const override {
    auto key = kp::msg::ConnectionField::make("api_key", "Key");
    key.secret = true;
    return {kp::msg::ConnectionField::make("bucket", "Bucket"), key};
  }

  karvo::Result<std::string> deliver_files(const kp::plugin::Delivery& delivery) override {
    Json files = Json::array();
    for (const auto& file : delivery.files) {
      files.push_back(Json{{"local", file.local_path}, {"remote", file.remote_path ? Json(*file.remote_path) : Json()}});
    }
    log_request(Json{{"request", "deliver"}, {"plugin", name_}, {"files", files},
                     {"connection", delivery.connection}, {"options", delivery.options}});
    if (name_ == "broken") return karvo::fail("the bucket refused the upload");
    std::string location = fmt::format("drop://{}/", delivery.connection.value("bucket", ""));
    for (std::size_t i = 0; i < delivery.files.size(); ++i) {
      location += (i > 0 ? "+" : "") + delivery.files[i].remote_path.value_or("?");
    }
    return location;
  }

 private:
  std::string name_;
};

}  // namespace

int main() {
  std::vector<kp::plugin::Plugin> plugins;
  plugins.push_back({"record", "1.0.0", {}, std::make_unique<RecordFormat>()});
  plugins.push_back({"drop", "1.0.0", {}, std::make_unique<FakeDestination>("drop")});
  plugins.push_back({"bundle", "1.0.0", {"multi_file"}, std::make_unique<FakeDestination>("bundle")});
  plugins.push_back({"broken", "1.0.0", {}, std::make_unique<FakeDestination>("broken")});
  kp::plugin::serve_package(std::move(plugins));
}
