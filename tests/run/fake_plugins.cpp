// The plugin package the run engine's tests drive: the source `fake` (all
// capabilities) and the source `plain` (none), both speaking a tiny SQL-ish
// language, and the formats `lines` and `fixed_width` (the same writer under
// a name the host knows, so its output is written while the statement runs).
// Every request and every batch a format receives is appended to `fake.log`
// in the working folder (the project root), so tests can see what reached
// the plugin and in which order.
//
// Statements: `select N` (N rows of id, label), `select N renamed` (id, name),
// `select N narrow` (id as int32, label), `select N broken` (N rows, then an
// error), `select N from <relation>`,
// `create temp ...` (no result), `update ...`/`insert ...` (3 affected),
// `set ...` (no result, no count), `fail ...` (an error). `check` refuses
// any statement holding "bad".
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-protocol/plugin/plugin.h"

namespace {

namespace kp = karvo_protocol;
using kp::msg::Json;

constexpr std::int64_t kBatchRows = 2;

void log_line(const std::string& line) { std::ofstream("fake.log", std::ios::app) << line << "\n"; }

karvo_arrow::Schema schema_for(const std::string& shape) {
  const auto id_type = shape == "narrow" ? karvo_arrow::DataType::int32() : karvo_arrow::DataType::int64();
  const std::string second = shape == "renamed" ? "name" : "label";
  return {{{"id", id_type, true, {}}, {second, karvo_arrow::DataType::utf8(), true, {}}}, {}};
}

karvo_arrow::RecordBatch rows(const karvo_arrow::Schema& schema, std::int64_t first, std::int64_t count) {
  karvo_arrow::ArrayBuilder ids(schema.fields[0].type);
  karvo_arrow::ArrayBuilder labels(karvo_arrow::DataType::utf8());
  for (std::int64_t i = first; i < first + count; ++i) {
    ids.append_int(i);
    static_cast<void>(labels.append_bytes(fmt::format("row {}", i)));
  }
  return *karvo_arrow::make_batch(schema, {ids.finish(), labels.finish()});
}

// Statements arrive with their leading comments, as the host must send them.
std::string without_comment_lines(const std::string& sql) {
  std::istringstream lines(sql);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("--", 0) != 0) kept += line + "\n";
  }
  return kept;
}

class FakeSource final : public kp::plugin::Source {
 public:
  explicit FakeSource(std::string name) : name_(std::move(name)) {}

  std::vector<kp::msg::ConnectionField> connection_fields() const override {
    auto password = kp::msg::ConnectionField::make("password", "Password");
    password.secret = true;
    return {kp::msg::ConnectionField::make("host", "Server"), password};
  }
  karvo::Result<void> open(const Json& connection, bool read_only) override {
    log_line(fmt::format("{} open read_only={} {}", name_, read_only, connection.dump()));
    if (connection.contains("fail")) return karvo::fail("cannot connect to `nowhere`");
    return {};
  }
  karvo::Result<void> execute(const std::string& sql, std::optional<std::uint64_t> limit,
                              kp::plugin::ResultSink& sink) override {
    log_line(fmt::format("{} execute limit={} {}", name_, limit ? std::to_string(*limit) : "none", sql));
    std::istringstream words(without_comment_lines(sql));
    std::string verb;
    words >> verb;
    if (verb == "fail") return karvo::fail("relation `missing` does not exist");
    if (verb == "update" || verb == "insert") return sink.no_result(3);
    if (verb == "create" || verb == "set") return sink.no_result(std::nullopt);
    if (verb != "select") return karvo::fail(fmt::format("unknown statement `{}`", sql));
    std::int64_t count = 0;
    std::string shape;
    words >> count >> shape;
    auto produced = produce(schema_for(shape), count, limit, sink);
    if (produced && shape == "broken") return karvo::fail("connection lost in the middle of the result");
    return produced;
  }
  karvo::Result<void> check(const std::string& sql) override {
    log_line(fmt::format("{} check {}", name_, sql));
    if (sql.find("bad") != std::string::npos) return karvo::fail("syntax error at `bad`");
    return {};
  }
  karvo::Result<kp::plugin::Loaded> load(const std::string& name, kp::plugin::ResultSet& set) override {
    std::uint64_t count = 0;
    while (true) {
      auto batch = set.next_batch();
      if (!batch) return karvo::unexpected(std::move(batch).error());
      if (!*batch) break;
      count += static_cast<std::uint64_t>((*batch)->num_rows);
    }
    log_line(fmt::format("{} load {} rows={}", name_, name, count));
    return kp::plugin::Loaded{"tmp_" + name, count, std::nullopt};
  }

 private:
  static karvo::Result<void> produce(const karvo_arrow::Schema& schema, std::int64_t count,
                                     std::optional<std::uint64_t> limit, kp::plugin::ResultSink& sink) {
    if (limit && *limit < static_cast<std::uint64_t>(count)) count = static_cast<std::int64_t>(*limit);
    if (auto begun = sink.begin(schema); !begun) return begun;
    for (std::int64_t first = 0; first < count; first += kBatchRows) {
      auto more = sink.batch(rows(schema, first, std::min(kBatchRows, count - first)));
      if (!more) return karvo::unexpected(std::move(more).error());
      if (!*more) break;
    }
    return {};
  }

  std::string name_;
};

// Writes each result set as a "name: N rows" line, straight to the file it
// is asked for (not through a temporary name).
class LinesFormat final : public kp::plugin::Format {
 public:
  explicit LinesFormat(std::string name) : name_(std::move(name)) {}

  karvo::Result<std::vector<std::string>> write(const kp::plugin::WriteRequest& request,
                                                 kp::plugin::ResultSets& sets) override {
    log_line(fmt::format("{} write {} sets={}", name_, request.path, request.result_sets.size()));
    std::ofstream out(request.path);
    for (const auto& meta : request.result_sets) {
      auto set = sets.next_set();
      if (!set) return karvo::unexpected(std::move(set).error());
      if (!*set) break;
      std::uint64_t count = 0;
      while (true) {
        auto batch = (*set)->next_batch();
        if (!batch) return karvo::unexpected(std::move(batch).error());
        if (!*batch) break;
        log_line(fmt::format("{} batch rows={}", name_, (*batch)->num_rows));
        count += static_cast<std::uint64_t>((*batch)->num_rows);
      }
      out << meta.name << ": " << count << " rows\n";
    }
    return std::vector<std::string>{request.path};
  }

 private:
  std::string name_;
};

}  // namespace

int main() {
  std::vector<kp::plugin::Plugin> plugins;
  plugins.push_back({"fake", "1.0.0", {"sessions", "check", "read_only", "load"},
                     std::make_unique<FakeSource>("fake")});
  plugins.push_back({"plain", "1.0.0", {}, std::make_unique<FakeSource>("plain")});
  plugins.push_back({"lines", "1.0.0", {}, std::make_unique<LinesFormat>("lines")});
  plugins.push_back({"fixed_width", "1.0.0", {}, std::make_unique<LinesFormat>("fixed_width")});
  kp::plugin::serve_package(std::move(plugins));
}
