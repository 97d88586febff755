/*
 * Runs whole plugin conversations in memory and compares replies, exit statuses and log text. A
 * test lists the host's frames as short texts; they are encoded to bytes, handed to run_package
 * with in-memory streams, and the output is decoded back into short texts. Fake plugins choose
 * success, failure or an exception by looking at the SQL text, path or connection they get. The
 * input simply ends after the listed frames, so a conversation that nothing else stops finishes
 * with status 0.
 */
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_protocol::plugin {
namespace {

using msg::Json;

// One int64 column `id` counting from 0, so 3 rows hold 0, 1, 2. With 0 rows the batch still has
// its schema, which FakeSource uses for begin().
karvo_arrow::RecordBatch rows_batch(std::int64_t rows) {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  for (std::int64_t i = 0; i < rows; ++i) ids.append_int(i);
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}}}, {}};
  return *karvo_arrow::make_batch(schema, {ids.finish()});
}

// Input frames: a JSON text, or "A<n>" for an Arrow frame of n rows, or "!<bytes>" raw.
std::string input_bytes(const std::vector<std::string>& frames) {
  frame::StringWriter writer;
  for (const auto& f : frames) {
    // The prefixes can't clash with JSON frames, whose texts here start with a brace. The rest
    // after "A" must be a number, or std::stoi throws.
    if (f.starts_with("A")) {
      EXPECT_TRUE(frame::write_arrow(writer, *frame::encode_batch(rows_batch(std::stoi(f.substr(1))))));
    } else if (f.starts_with("!")) {
      // Raw bytes get no header from the writer, so the test spells out length and type itself and
      // can make them wrong.
      EXPECT_TRUE(writer.write(f.substr(1)));
    } else {
      EXPECT_TRUE(frame::write_json_text(writer, f));
    }
  }
  return writer.bytes();
}

// Output frames: compact JSON, or "A<rows>" for Arrow data.
std::vector<std::string> output_frames(const std::string& bytes) {
  frame::StringReader reader(bytes);
  std::vector<std::string> out;
  // Stops at the first frame that can't be read, the normal end of the output included. A broken
  // reply would thus show up as a missing entry in the comparison.
  while (auto f = frame::read_frame(reader)) {
    if (auto* json = std::get_if<frame::JsonFrame>(&*f)) {
      out.push_back(msg::dump_compact(json->value));
      continue;
    }
    auto contents = frame::decode_batches(std::get<frame::ArrowFrame>(*f).bytes);
    std::int64_t rows = 0;
    // A frame may decode to several batches, so their rows are added up. An Arrow frame with no
    // rows shows as "A0".
    for (const auto& b : contents->batches) rows += b.num_rows;
    out.push_back("A" + std::to_string(rows));
  }
  return out;
}

// The SQL text is a small script: `none`, `nothing` and `twice` are special cases, and other texts
// are read as a list of batch sizes.
class FakeSource final : public Source {
 public:
  // The flag lives outside the source because the test gives the source away to the Plugin and
  // can't ask it later. It must outlive the source.
  explicit FakeSource(bool* closed) : closed_(closed) {}
  std::vector<msg::ConnectionField> connection_fields() const override {
    return {msg::ConnectionField::make("host", "Server")};
  }
  karvo::Result<void> open(const Json& connection, bool) override {
    // The presence of the key decides; its value doesn't matter.
    if (connection.contains("fail")) return karvo::fail("cannot connect");
    return {};
  }
  karvo::Result<void> execute(const std::string& sql, std::optional<std::uint64_t>,
                              ResultSink& sink) override {
    if (sql == "none") return sink.no_result(3);
    // Claims success without having told the sink anything, which the runtime has to turn into an
    // error by itself.
    if (sql == "nothing") return {};
    auto begun = sink.begin(rows_batch(0).schema);
    if (!begun) return begun;
    // The sink refuses the second begin(), and its error is passed on as the outcome. The `result`
    // frame of the first is already out by then.
    if (sql == "twice") return sink.begin(rows_batch(0).schema);
    std::istringstream sizes(sql);
    // "60 60 60" gives three batches. A text that doesn't start with a number ends the loop at
    // once and leaves a result without batches.
    for (std::int64_t size; sizes >> size;) {
      auto more = sink.batch(rows_batch(size));
      if (!more) return karvo::unexpected(more.error());
      // Obeys the rule of Source::execute: once batch() answers false, the remaining sizes are not
      // offered.
      if (!*more) break;
    }
    return {};
  }
  karvo::Result<void> check(const std::string& sql) override {
    if (sql == "bad") return karvo::fail("syntax error");
    return {};
  }
  // Reads one batch on purpose and reports its rows, leaving the others to the runtime. A load of
  // A2 and A3 therefore answers with rows 2, not 5.
  karvo::Result<Loaded> load(const std::string& name, ResultSet& rows) override {
    auto first = rows.next_batch();
    if (!first) return karvo::unexpected(first.error());
    // Dereferences the batch without a null check, so a test that gets this far must send rows
    // first.
    return Loaded{"tmp_" + name, static_cast<std::uint64_t>((*first)->num_rows), std::nullopt};
  }
  void close() override { *closed_ = true; }

 private:
  bool* closed_;
};

// Its one option and its own rule against "|" let a test tell schema errors from plugin errors.
// The path chooses how write() ends.
class FakeFormat final : public Format {
 public:
  std::vector<msg::OptionField> options() const override {
    return {msg::OptionField::make("sep", msg::OptionType::String, "Separator")};
  }
  std::vector<std::string> validate(const Json& options) const override {
    // `sep` is a string or absent at this point; a number is caught by the schema check
    // beforehand.
    if (options.value("sep", "") == "|") return {"pipes are not allowed"};
    return {};
  }
  karvo::Result<std::vector<std::string>> write(const WriteRequest& request,
                                                 ResultSets& sets) override {
    // Both special paths return before touching the result sets, so their requests can list none.
    if (request.path == "panic") throw std::runtime_error("index out of range");
    if (request.path == "fail") return karvo::fail("disk full");
    // Takes only the first set. With two sets in the request, the frames of the second stay in the
    // input for the runtime to pass over.
    auto set = sets.next_set();
    if (!set) return karvo::unexpected(set.error());
    while (true) {
      auto batch = (*set)->next_batch();
      if (!batch) return karvo::unexpected(batch.error());
      if (!*batch) break;
    }
    // The only way for a warning to get into the `written` reply, since the return value holds
    // just the file paths.
    sets.warnings.push_back("numbers written as text");
    return std::vector<std::string>{request.path};
  }
};

// Overrides deliver() but not deliver_files(), so the tests go through the base class's one-file
// rule.
class FakeDestination final : public Destination {
 public:
  std::vector<msg::ConnectionField> connection_fields() const override { return {}; }
  karvo::Result<std::string> deliver(const std::string& local_path,
                                     const std::optional<std::string>& remote_path,
                                     const Json&) override {
    // Shows both paths in the location, so a reply proves what was passed on; "?" marks a missing
    // remote path.
    return local_path + " -> " + remote_path.value_or("?");
  }
};

struct Run {
  int status;
  std::vector<std::string> replies;
  std::string error_log;
};

// Takes the plugins by reference and leaves them usable, so one list can go through several
// conversations. Each call has fresh streams and therefore starts with a new hello.
Run run(std::vector<Plugin>& plugins, const std::vector<std::string>& frames) {
  frame::StringReader in(input_bytes(frames));
  frame::StringWriter out;
  frame::StringWriter log;
  int status = run_package(plugins, in, out, log);
  return {status, output_frames(out.bytes()), log.bytes()};
}

// The fixed name and version turn up in the expected replies: a FakeSource built here has the id
// source/fake.
std::vector<Plugin> one(Handler handler, std::vector<std::string> capabilities = {}) {
  std::vector<Plugin> plugins;
  plugins.push_back(Plugin{"fake", "1", std::move(capabilities), std::move(handler)});
  return plugins;
}

// Names no plugin, so the first of the list is chosen.
constexpr const char* kHello = R"({"type":"hello","min_version":0,"max_version":0,"core_version":"x"})";

TEST(ServePackage, AnswersTheHelloExchange) {
  bool closed = false;
  // Errors before the hello leave the conversation open: after a refused `describe` the hello
  // still succeeds, and input that just ends gives status 0. Status 1 comes only from a refused
  // hello, either for its version or for an id such as format/fake that the program lacks.
  const struct {
    const char* name;
    std::vector<std::string> frames;
    int status;
    std::vector<std::string> replies;
  } cases[] = {
      {"empty input", {}, 0, {}},
      {"describe before hello",
       {R"({"type":"describe"})", kHello},
       0,
       {R"({"type":"error","message":"the first request must be `hello`"})",
        R"({"type":"hello","protocol_version":0,"kind":"source","name":"fake","version":"1","capabilities":["sessions","validate"]})"}},
      {"arrow before hello", {"A1"}, 0, {R"({"type":"error","message":"unexpected Arrow frame"})"}},
      {"hello missing core_version",
       {R"({"type":"hello","min_version":0,"max_version":0})", R"({"type":5})"},
       0,
       {R"({"type":"error","message":"unsupported request `hello`"})",
        R"({"type":"error","message":"unsupported request `?`"})"}},
      {"newer host",
       {R"({"type":"hello","min_version":1,"max_version":1,"core_version":"x"})"},
       1,
       {R"({"type":"version_mismatch","min_version":0,"max_version":0})"}},
      {"wider host range",
       {R"({"type":"hello","min_version":0,"max_version":7,"core_version":"x","plugin":"source/fake"})"},
       0,
       {R"({"type":"hello","protocol_version":0,"kind":"source","name":"fake","version":"1","capabilities":["sessions","validate"]})"}},
      {"other kind refused",
       {R"({"type":"hello","min_version":0,"max_version":0,"core_version":"x","plugin":"format/fake"})"},
       1,
       {R"({"type":"error","message":"this executable provides source/fake, not format/fake"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new plugin for each case, so nothing carries over. `closed` is there only because
    // FakeSource needs a flag; this test doesn't check it.
    auto plugins = one(std::make_unique<FakeSource>(&closed), {"sessions"});
    auto result = run(plugins, c.frames);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.replies, c.replies);
  }
}

// With two plugins the hello reply also lists `provides`, in the order of the vector.
TEST(ServePackage, ChoosesAmongSeveralPlugins) {
  std::vector<Plugin> plugins;
  plugins.push_back(Plugin{"csv", "1", {}, std::make_unique<FakeFormat>()});
  plugins.push_back(Plugin{"delimited", "1", {}, std::make_unique<FakeFormat>()});
  // Asks for the second plugin, because the first would also be chosen without a request.
  auto chosen = run(plugins, {R"({"type":"hello","min_version":0,"max_version":0,"core_version":"x","plugin":"format/delimited"})"});
  EXPECT_EQ(chosen.replies,
            std::vector<std::string>{R"({"type":"hello","protocol_version":0,"kind":"format","name":"delimited","version":"1","capabilities":["validate"],"provides":["format/csv","format/delimited"]})"});
  auto refused = run(plugins, {R"({"type":"hello","min_version":0,"max_version":0,"core_version":"x","plugin":"format/xlsx"})"});
  EXPECT_EQ(refused.status, 1);
  // The refusal lists what the program does serve, joined with commas.
  EXPECT_EQ(refused.replies, std::vector<std::string>{R"({"type":"error","message":"this executable provides format/csv, format/delimited, not format/xlsx"})"});
}

TEST(ServePackage, ReportsBrokenFramesAndExitsWithTwo) {
  bool closed = false;
  auto plugins = one(std::make_unique<FakeSource>(&closed));
  // The length argument is needed, as the text has zero bytes and would otherwise end after the
  // "!". Without that mark, four zero bytes remain: a frame length of 0.
  auto before = run(plugins, {std::string("!\0\0\0\0", 5)});
  EXPECT_EQ(before.status, 2);
  // The log gets the same text as the reply, plus a line break.
  EXPECT_EQ(before.error_log, "malformed frame: frame length 0 is out of range\n");
  EXPECT_EQ(before.replies, std::vector<std::string>{R"({"type":"error","message":"malformed frame: frame length 0 is out of range"})"});
  // After the mark come the length 2, the type byte `X`, which is 0x58, and one more byte: 1 + 4 +
  // 2 = 7 characters. The length is valid here, so it is the type that fails.
  auto after = run(plugins, {kHello, std::string("!\0\0\0\x02" "X1", 7)});
  EXPECT_EQ(after.status, 2);
  // Compares the last reply, since the hello was answered first.
  EXPECT_EQ(after.replies.back(), R"({"type":"error","message":"malformed frame: unknown frame type byte 0x58"})");
}

TEST(Serve, HandlesSourceRequests) {
  // The frames follow a hello that the loop adds, and the replies leave out its answer. With row
  // limit 100, batches of 60 and 60 come out as A60 and A40. The load cases check that one load
  // gives one reply: after undecodable rows, the leftover A1 and end marker are dropped and the
  // following `check` gets its own `ok`. In that raw frame the literal is split after \x02,
  // because the `A` that follows is a hex digit and would join the escape.
  const struct {
    const char* name;
    std::vector<std::string> frames;
    std::vector<std::string> replies;
  } cases[] = {
      {"second hello", {kHello}, {R"({"type":"error","message":"`hello` was already answered"})"}},
      {"open and check",
       {R"({"type":"open","connection":{"fail":1},"read_only":false})", R"({"type":"check","sql":"ok"})",
        R"({"type":"check","sql":"bad"})"},
       {R"({"type":"error","message":"cannot connect"})", R"({"type":"ok"})",
        R"({"type":"error","message":"syntax error"})"}},
      {"describe and validate of a source",
       {R"({"type":"describe"})", R"({"type":"validate","options":{"x":1}})"},
       {R"({"type":"describe","connection_fields":[{"name":"host","description":"Server","required":false,"secret":false}]})",
        R"({"type":"validated","errors":["the `fake` source takes no options, but got `x`; check the key's spelling"]})"}},
      {"row limit cuts the second batch",
       {R"({"type":"execute","sql":"60 60 60","row_limit":100})"},
       {R"({"type":"result","columns":["id"]})", "A60", "A40", R"({"type":"result_end","rows":100})"}},
      {"row limit zero still sends the schema",
       {R"({"type":"execute","sql":"5","row_limit":0})"},
       {R"({"type":"result","columns":["id"]})", "A0", R"({"type":"result_end","rows":0})"}},
      {"empty batches after the first are dropped",
       {R"({"type":"execute","sql":"0 3 0"})"},
       {R"({"type":"result","columns":["id"]})", "A0", "A3", R"({"type":"result_end","rows":3})"}},
      {"no result", {R"({"type":"execute","sql":"none"})"}, {R"({"type":"no_result","rows_affected":3})"}},
      {"nothing reported",
       {R"({"type":"execute","sql":"nothing"})"},
       {R"({"type":"error","message":"the source produced neither a result nor `no_result`"})"}},
      {"begin twice",
       {R"({"type":"execute","sql":"twice"})"},
       {R"({"type":"result","columns":["id"]})",
        R"({"type":"error","message":"a statement can only produce one result"})"}},
      {"load reads the rest itself",
       {R"({"type":"load","name":"regions"})", "A2", "A3", R"({"type":"result_set_end"})"},
       {R"({"type":"loaded","relation":"tmp_regions","rows":2})"}},
      {"load starting with JSON",
       {R"({"type":"load","name":"r"})", R"({"type":"result_set_end"})"},
       {R"({"type":"error","message":"expected the rows to load, got {\"type\":\"result_set_end\"}"})"}},
      {"load with undecodable rows answers once",
       {R"({"type":"load","name":"r"})", std::string("!\0\0\0\x02" "Ax", 7), "A1",
        R"({"type":"result_set_end"})", R"({"type":"check","sql":"ok"})"},
       {"ERROR", R"({"type":"ok"})"}},
      {"write refused by a source",
       {R"({"type":"write","path":"p","format":"f","options":{},"result_sets":[]})"},
       {R"({"type":"error","message":"a source plugin doesn't handle \"write\" requests"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for every case, so that a close in an earlier one can't satisfy the check below.
    bool closed = false;
    auto plugins = one(std::make_unique<FakeSource>(&closed));
    std::vector<std::string> frames = {kHello};
    frames.insert(frames.end(), c.frames.begin(), c.frames.end());
    auto result = run(plugins, frames);
    EXPECT_EQ(result.status, 0);
    // No case sends `close`, so this shows that the end of the input alone closes the source.
    EXPECT_TRUE(closed);
    // Drops the hello reply; the +1 relies on there being at least that one.
    std::vector<std::string> replies(result.replies.begin() + 1, result.replies.end());
    // Must be an ASSERT, not an EXPECT: the loop below indexes both lists by the same position,
    // and a shorter expected list would be read past its end.
    ASSERT_EQ(replies.size(), c.replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      // Stands for any error reply, so the test doesn't depend on the exact wording of the Arrow
      // decoder.
      if (c.replies[i] == std::string("ERROR")) {
        EXPECT_TRUE(replies[i].starts_with(R"({"type":"error")")) << replies[i];
      } else {
        EXPECT_EQ(replies[i], c.replies[i]);
      }
    }
  }
}

TEST(Serve, HandlesFormatAndDestinationRequests) {
  // Announces two result sets, one more than FakeFormat reads.
  const std::string write_two =
      R"({"type":"write","path":"out.txt","format":"f","options":{},"result_sets":[{"name":"a","query":"q","result_index":1},{"name":"b","query":"q","result_index":1}]})";
  // The flag picks the fake that gets the frames. The write cases check how the runtime stays in
  // step: after bad options or `disk full` there is one error, and everything up to `finish` goes
  // unanswered. An `open` in place of `finish` is reported but not carried out. That expected text
  // contains a parenthesis followed by a quote, which would end a plain raw string, hence the `x`
  // delimiter.
  const struct {
    const char* name;
    bool destination;
    std::vector<std::string> frames;
    std::vector<std::string> replies;
  } cases[] = {
      {"describe of a format", false, {R"({"type":"describe"})"},
       {R"({"type":"describe","connection_fields":[],"option_fields":[{"name":"sep","type":"string","description":"Separator","required":false}]})"}},
      {"schema errors first", false, {R"({"type":"validate","options":{"sep":1,"x":2}})"},
       {R"({"type":"validated","errors":["unknown option `x` for format `fake`; expected one of sep","`sep` must be a string"]})"}},
      {"own validate after the schema", false,
       {R"({"type":"validate","options":{"sep":"|"}})", R"({"type":"validate","options":{"sep":","}})"},
       {R"({"type":"validated","errors":["pipes are not allowed"]})", R"({"type":"validated","errors":[]})"}},
      {"execute refused", false, {R"({"type":"execute","sql":"x"})", R"({"type":"finish"})"},
       {R"({"type":"error","message":"a format plugin doesn't handle \"execute\" requests"})",
        R"({"type":"error","message":"a format plugin doesn't handle \"finish\" requests"})"}},
      {"second set skipped", false,
       {write_two, "A2", R"({"type":"result_set_end"})", "A1", R"({"type":"result_set_end"})",
        R"({"type":"finish"})"},
       {R"({"type":"written","files":["out.txt"],"warnings":["numbers written as text"]})"}},
      {"bad options answered at once", false,
       {R"({"type":"write","path":"p","format":"f","options":{"sep":"|"},"result_sets":[]})", "A1",
        R"({"type":"result_set_end"})", R"({"type":"finish"})", R"({"type":"validate","options":{}})"},
       {R"({"type":"error","message":"pipes are not allowed"})", R"({"type":"validated","errors":[]})"}},
      {"plugin error then silence", false,
       {R"({"type":"write","path":"fail","format":"f","options":{},"result_sets":[]})",
        R"({"type":"finish"})"},
       {R"({"type":"error","message":"disk full"})"}},
      {"other request while waiting for finish", false,
       {R"({"type":"write","path":"p","format":"f","options":{},"result_sets":[{"name":"a","query":"q","result_index":1}]})",
        "A1", R"({"type":"result_set_end"})", R"({"type":"open","connection":{},"read_only":true})"},
       {R"x({"type":"error","message":"expected `finish`, got Json({\"type\":\"open\",\"connection\":{},\"read_only\":true})"})x"}},
      {"deliver one file", true,
       {R"({"type":"deliver","local_path":"a.csv","remote_path":"x/a.csv","connection":{}})"},
       {R"({"type":"delivered","location":"a.csv -> x/a.csv"})"}},
      {"deliver two files to a single-file destination", true,
       {R"({"type":"deliver","files":[{"local_path":"a"},{"local_path":"b"}],"connection":{}})"},
       {R"({"type":"error","message":"this destination takes one file per delivery"})"}},
      {"deliver with both forms", true,
       {R"({"type":"deliver","local_path":"a","files":[{"local_path":"b"}],"connection":{}})",
        R"({"type":"deliver","connection":{}})"},
       {R"({"type":"error","message":"`deliver` needs exactly one of `local_path` or `files`"})",
        R"({"type":"error","message":"`deliver` needs exactly one of `local_path` or `files`"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fakes go by the name `fake`, so their ids differ only in kind.
    auto plugins = c.destination ? one(std::make_unique<FakeDestination>())
                                 : one(std::make_unique<FakeFormat>());
    std::vector<std::string> frames = {kHello};
    frames.insert(frames.end(), c.frames.begin(), c.frames.end());
    auto result = run(plugins, frames);
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> replies(result.replies.begin() + 1, result.replies.end());
    // The lists are compared whole, so an extra reply fails the test just like a wrong one.
    EXPECT_EQ(replies, c.replies);
  }
}

// The path `panic` makes write() throw. The host must get the exception's text as an error reply,
// and the program must stop there.
TEST(Serve, ReportsAFaultAndExitsWith101) {
  auto plugins = one(std::make_unique<FakeFormat>());
  auto result = run(plugins, {kHello,
                              R"({"type":"write","path":"panic","format":"f","options":{},"result_sets":[]})",
                              R"({"type":"describe"})"});
  EXPECT_EQ(result.status, 101);
  // Being the last reply, it also proves that the `describe` after the fault was never answered.
  EXPECT_EQ(result.replies.back(), R"({"type":"error","message":"plugin panicked: index out of range"})");
  EXPECT_EQ(result.error_log, "plugin panicked: index out of range\n");
}

// Covers the `close` request itself, where the tables above rely on the input ending.
TEST(Serve, ClosesTheSourceOnClose) {
  bool closed = false;
  auto plugins = one(std::make_unique<FakeSource>(&closed));
  auto result = run(plugins, {kHello, R"({"type":"close"})", R"({"type":"describe"})"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(closed);
  // The `ok` for `close` is the last reply: the loop returns at once and leaves the `describe`
  // behind it unread.
  EXPECT_EQ(result.replies.back(), R"({"type":"ok"})");
}

}  // namespace
}  // namespace karvo_protocol::plugin
