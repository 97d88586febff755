// A plugin program built on the runtime for the protocol tests: the source
// `mem` (statements are tiny commands that produce rows, errors or crashes),
// the format `lines` (writes rows as text lines) and the destination `copy`
// (copies files into a folder). Every behaviour exists to be driven by a test.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/frame/stream.h"
#include "karvo-protocol/plugin/plugin.h"

namespace {

namespace kp = karvo_protocol;
using kp::msg::Json;

// Keep this in step with `rows`, which finishes its columns in the same order: the int64 id, then
// the utf8 label.
karvo_arrow::Schema rows_schema() {
  return {{{"id", karvo_arrow::DataType::int64(), true, {}},
           {"label", karvo_arrow::DataType::utf8(), true, {}}},
          {}};
}

// Ids run from `first` up to but not including `first + count`, so `rows(2, 2)` holds ids 2 and 3
// with labels `row 2` and `row 3`.
karvo_arrow::RecordBatch rows(std::int64_t first, std::int64_t count) {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  karvo_arrow::ArrayBuilder labels(karvo_arrow::DataType::utf8());
  for (std::int64_t i = first; i < first + count; ++i) {
    ids.append_int(i);
    static_cast<void>(labels.append_bytes(fmt::format("row {}", i)));
  }
  return *karvo_arrow::make_batch(rows_schema(), {ids.finish(), labels.finish()});
}

// Bytes written straight to stdout, past the runtime: only for misbehaviour.
void write_raw_frame(char type, std::string_view payload) {
  // The writer owns a duplicate of the descriptor, so closing it leaves the runtime's stdout open.
  kp::frame::FdWriter out{karvo::UniqueFd(::dup(STDOUT_FILENO))};
  std::string body = std::string(1, type) + std::string(payload);
  [[maybe_unused]] auto written = kp::frame::write_body(out, body);
}

// The first word of a statement picks what `execute` does, and the rest are its arguments. The
// only state kept between calls is the read-only flag from `open`.
class MemSource final : public kp::plugin::Source {
 public:
  std::vector<kp::msg::ConnectionField> connection_fields() const override {
    auto host = kp::msg::ConnectionField::make("host", "Server name");
    host.required = true;
    auto password = kp::msg::ConnectionField::make("password", "Password");
    // The host test looks for the secret field at index 1, so the order of the returned list
    // matters.
    password.secret = true;
    return {host, password};
  }
  karvo::Result<void> open(const Json& connection, bool read_only) override {
    // The key's presence is enough, whatever its value. Returning here leaves the flag from an
    // earlier successful `open` untouched.
    if (connection.contains("fail")) return karvo::fail("cannot connect to `nowhere`");
    read_only_ = read_only;
    return {};
  }
  // The limit is left unnamed because nothing here uses it: `rows` produces its full total unless
  // the sink asks it to stop.
  karvo::Result<void> execute(const std::string& sql, std::optional<std::uint64_t>,
                              kp::plugin::ResultSink& sink) override {
    std::istringstream words(sql);
    std::string command;
    words >> command;
    // The two numbers let a test tell from the reply which mode `open` was given.
    if (command == "none") return sink.no_result(read_only_ ? 0 : 7);
    if (command == "fail") return karvo::fail("relation `missing` does not exist");
    if (command == "rows") return produce(words, sink);
    if (command == "crash") return crash(sink);
    if (command == "garbage") return garbage(sink);
    return karvo::fail(fmt::format("unknown statement `{}`", sql));
  }
  karvo::Result<void> check(const std::string& sql) override {
    if (sql == "bad") return karvo::fail("syntax error at `bad`");
    return {};
  }
  // Reads the set to its end only to count rows; the data itself is dropped, and the relation name
  // is just the given name behind `tmp_`.
  karvo::Result<kp::plugin::Loaded> load(const std::string& name,
                                         kp::plugin::ResultSet& set) override {
    std::uint64_t count = 0;
    while (true) {
      auto batch = set.next_batch();
      if (!batch) return karvo::unexpected(batch.error());
      // There are two levels to test: the outer result holds an error, while an empty inner value
      // marks the end of the set.
      if (!*batch) break;
      count += static_cast<std::uint64_t>((*batch)->num_rows);
    }
    std::optional<std::string> warning;
    // This counts rows and not batches, so a set made only of empty batches gets the warning too.
    if (count == 0) warning = "no rows to load";
    return kp::plugin::Loaded{"tmp_" + name, count, warning};
  }

 private:
  static karvo::Result<void> produce(std::istringstream& words, kp::plugin::ResultSink& sink) {
    std::int64_t total = 0;
    std::int64_t per_batch = 1;
    // A missing number keeps its default: `rows 5` gives five batches of one row.
    words >> total >> per_batch;
    // Beginning before the loop gives `rows 0 1` a schema even though no batch follows.
    auto begun = sink.begin(rows_schema());
    if (!begun) return begun;
    for (std::int64_t first = 0; first < total; first += per_batch) {
      // The minimum trims the last batch: `rows 5 2` calls `rows(0, 2)`, `rows(2, 2)` and `rows(4,
      // 1)`.
      auto more = sink.batch(rows(first, std::min(per_batch, total - first)));
      if (!more) return karvo::unexpected(more.error());
      // A false value from the sink is a request to stop, which ends the statement as a success
      // and not as an error.
      if (!*more) break;
    }
    return {};
  }
  // Dies in the middle of a result, after some log lines.
  static karvo::Result<void> crash(kp::plugin::ResultSink& sink) {
    [[maybe_unused]] auto begun = sink.begin(rows_schema());
    [[maybe_unused]] auto sent = sink.batch(rows(0, 2));
    // Direct writes leave nothing in a buffer, which matters because `_exit` ends the process
    // without flushing any streams.
    for (int i = 1; i <= 25; ++i) {
      std::string line = fmt::format("log line {}\n", i);
      [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    ::_exit(3);
  }
  // An Arrow frame that doesn't decode, in the middle of good ones.
  static karvo::Result<void> garbage(kp::plugin::ResultSink& sink) {
    auto begun = sink.begin(rows_schema());
    if (!begun) return begun;
    [[maybe_unused]] auto first = sink.batch(rows(0, 1));
    // This goes past the sink, and the method still returns success, so a failure has to be
    // noticed by whoever decodes the frame.
    write_raw_frame('A', "not arrow");
    [[maybe_unused]] auto last = sink.batch(rows(1, 1));
    return {};
  }

  bool read_only_ = false;
};

// A null gives empty text, the same as an empty string. Types other than Int64 are read as bytes,
// which suits the utf8 label column.
std::string cell_text(const karvo_arrow::Array& column, std::int64_t row) {
  if (column.is_null(row)) return "";
  if (column.type().id == karvo_arrow::TypeId::Int64) {
    return std::to_string(column.value<std::int64_t>(row));
  }
  return std::string(column.bytes_value(row));
}

class LinesFormat final : public kp::plugin::Format {
 public:
  std::vector<kp::msg::OptionField> options() const override {
    auto separator = kp::msg::OptionField::make("separator", kp::msg::OptionType::Char, "Between cells");
    separator.default_value = Json(",");
    auto split = kp::msg::OptionField::make("split", kp::msg::OptionType::Boolean,
                                            "One file per result set");
    return {separator, split};
  }
  std::vector<std::string> validate(const Json& options) const override {
    // The returned list holds the complaints, so an empty one means the options are accepted. A
    // missing separator counts as the default comma.
    if (options.value("separator", ",") == "|") return {"`separator` can't be `|`"};
    return {};
  }
  // Pulls sets until none is left and writes each as a `# name` line followed by its rows. The
  // result lists each opened file once: `out.txt.1` and `out.txt.2` for two split sets, or just
  // `out.txt` when they share. With no sets, no file is created and the list is empty.
  karvo::Result<std::vector<std::string>> write(const kp::plugin::WriteRequest& request,
                                                 kp::plugin::ResultSets& sets) override {
    std::string separator = request.options.value("separator", ",");
    bool split = request.options.value("split", false);
    std::vector<std::string> files;
    std::ofstream out;
    for (int index = 1;; ++index) {
      auto set = sets.next_set();
      if (!set) return karvo::unexpected(set.error());
      if (!*set) break;
      std::string path = split ? fmt::format("{}.{}", request.path, index) : request.path;
      // Without `split` only the first set opens the file. Opening it again would truncate what
      // earlier sets wrote.
      if (split || files.empty()) {
        out = std::ofstream(path, std::ios::trunc);
        if (!out) return karvo::fail(fmt::format("can't write `{}`", path));
        files.push_back(path);
      }
      out << "# " << (*set)->meta().name << "\n";
      while (true) {
        auto batch = (*set)->next_batch();
        if (!batch) return karvo::unexpected(batch.error());
        if (!*batch) break;
        write_rows(out, **batch, separator);
      }
      // Each set after the first adds a warning, so three sets in one file give two.
      if (index > 1 && !split) sets.warnings.push_back("result sets share one file");
    }
    return files;
  }

 private:
  static void write_rows(std::ofstream& out, const karvo_arrow::RecordBatch& batch,
                         const std::string& separator) {
    for (std::int64_t row = 0; row < batch.num_rows; ++row) {
      for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        out << (c == 0 ? "" : separator) << cell_text(batch.columns[c], row);
      }
      out << "\n";
    }
  }
};

class CopyDestination final : public kp::plugin::Destination {
 public:
  std::vector<kp::msg::ConnectionField> connection_fields() const override {
    auto folder = kp::msg::ConnectionField::make("folder", "Where files go");
    folder.required = true;
    return {folder};
  }
  // Copies files in order and stops at the first failure; files copied before it stay in the
  // folder.
  karvo::Result<std::string> deliver_files(const kp::plugin::Delivery& delivery) override {
    auto folder = delivery.connection.value("folder", "");
    if (folder.empty()) return karvo::fail("the profile output needs a `folder` field");
    for (const auto& file : delivery.files) {
      std::filesystem::path local(file.local_path);
      std::filesystem::path target =
          std::filesystem::path(folder) / file.remote_path.value_or(local.filename().string());
      std::error_code error;
      // The `error_code` overload reports a failed copy as a value, which becomes a returned
      // message instead of an exception. An existing target is replaced, so a delivery can be
      // repeated.
      std::filesystem::copy_file(local, target, std::filesystem::copy_options::overwrite_existing,
                                 error);
      if (error) return karvo::fail(fmt::format("can't copy `{}`: {}", file.local_path, error.message()));
    }
    return fmt::format("copied {} file(s) to {}", delivery.files.size(), folder);
  }
};

}  // namespace

int main() {
  // Filled with `push_back` because each entry owns its plugin through a `unique_ptr`, which can't
  // be copied out of an initializer list.
  std::vector<kp::plugin::Plugin> plugins;
  // The host test also finds `validate` on this plugin, so this list isn't all that the host's
  // `has` answers for.
  plugins.push_back({"mem", KARVO_VERSION_TEXT, {"sessions", "read_only", "check", "load"},
                     std::make_unique<MemSource>()});
  plugins.push_back({"lines", KARVO_VERSION_TEXT, {}, std::make_unique<LinesFormat>()});
  plugins.push_back({"copy", KARVO_VERSION_TEXT, {"multi_file"}, std::make_unique<CopyDestination>()});
  kp::plugin::serve_package(std::move(plugins));
}
