/*
 * Turns the text of one YAML document into a Value tree. Builder pulls libyaml events one at a
 * time and descends recursively: a list or map reads its children until its end event, and each
 * finished node comes back with its node count and height. Those two numbers let an alias be
 * checked against the depth and copy limits without walking the copied tree. Anchors, the copy
 * count and the parser position are shared by the whole descent, so a Builder serves a single
 * read, and the first error ends it.
 */
#include "karvo-core/yaml/reader.h"

#include <yaml.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace karvo_core::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

struct ParserDeleter {
  // yaml_parser_delete frees what the parser holds but not the struct, which came from
  // make_unique; it needs the struct, so it goes first.
  void operator()(yaml_parser_t* parser) const {
    yaml_parser_delete(parser);
    std::default_delete<yaml_parser_t>()(parser);
  }
};
using ParserPtr = std::unique_ptr<yaml_parser_t, ParserDeleter>;

// Owns one event from the parser and frees it on destruction.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() {
    if (valid_) yaml_event_delete(&raw_);
  }
  // Frees the previous event before libyaml writes over it. The event counts as empty until
  // set_valid, so a failed parse leaves nothing to delete.
  yaml_event_t* reset() {
    if (valid_) yaml_event_delete(&raw_);
    valid_ = false;
    return &raw_;
  }
  void set_valid() { valid_ = true; }
  const yaml_event_t& raw() const { return raw_; }
  yaml_event_type_t type() const { return raw_.type; }
  std::uint32_t line() const { return static_cast<std::uint32_t>(raw_.start_mark.line) + 1; }
  std::uint32_t column() const { return static_cast<std::uint32_t>(raw_.start_mark.column) + 1; }

 private:
  yaml_event_t raw_{};
  bool valid_ = false;
};

struct Anchored {
  Value value;
  std::uint64_t nodes = 0;
  int height = 0;
};

// A built node with the facts the alias budget needs.
struct Built {
  Value value;
  std::uint64_t nodes = 1;
  int height = 0;
};

std::string text_of(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// The length overload keeps NUL characters inside a scalar, where the other one would stop.
std::string text_of(const yaml_char_t* text, size_t length) {
  return std::string(reinterpret_cast<const char*>(text), length);
}

std::uint32_t line_at_offset(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1;
}

ReadError error_at(std::string message, std::uint32_t line, std::uint32_t column) {
  return ReadError{fmt::format("{} at line {} column {}", message, line, column), line};
}

Value plain_scalar(std::string text) {
  // Only these spellings are null, so `nULL` isn't. An empty value, as after `key:`, is null too.
  // Text that matches none of the checks here stays a string.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return Value(Null{});
  }
  if (text == "true" || text == "True" || text == "TRUE") return Value(true);
  if (text == "false" || text == "False" || text == "FALSE") return Value(false);
  if (auto number = parse_number(text)) return Value(std::move(*number));
  return Value(std::move(text));
}

std::string describe_key(const Value& key) {
  if (auto text = scalar_str(key.untagged())) return fmt::format("`{}`", *text);
  if (key.untagged().is_null()) return "`null`";
  return "that is a list or a map";
}

class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text), parser_(std::make_unique<yaml_parser_t>().release()) {
    initialised_ = yaml_parser_initialize(parser_.get()) != 0;
    if (initialised_) {
      // Text reaches us as UTF-8 only; a byte-order mark must not switch libyaml to UTF-16.
      yaml_parser_set_encoding(parser_.get(), YAML_UTF8_ENCODING);
      // libyaml keeps a pointer into the text instead of copying it, so the text has to outlive
      // the Builder.
      yaml_parser_set_input_string(parser_.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }

  karvo::Result<Value, ReadError> document();

 private:
  karvo::Result<Built, ReadError> node(Event& event, int depth);
  karvo::Result<Built, ReadError> scalar(const Event& event);
  karvo::Result<Built, ReadError> sequence(const Event& event, int depth);
  karvo::Result<Built, ReadError> mapping(const Event& event, int depth);
  karvo::Result<Built, ReadError> alias(const Event& event, int depth);
  std::optional<ReadError> next(Event& event);
  std::optional<ReadError> remember(const std::string& anchor, const Built& built, const Event& event);
  std::optional<ReadError> spend(std::uint64_t nodes, const std::string& anchor, const Event& event);

  std::string_view text_;
  bool initialised_ = false;
  ParserPtr parser_;
  std::unordered_map<std::string, Anchored> anchors_;
  // Nodes copied for anchors and aliases; bounded so alias bombs stay small.
  std::uint64_t copied_nodes_ = 0;
};

std::optional<ReadError> Builder::next(Event& event) {
  yaml_event_t* raw = event.reset();
  if (yaml_parser_parse(parser_.get(), raw) != 0) {
    event.set_valid();
    return std::nullopt;
  }
  const yaml_parser_t& parser = *parser_;
  std::string message = parser.problem != nullptr ? parser.problem : "unknown YAML error";
  // Reader errors, such as invalid UTF-8, carry a byte offset and no useful mark, so the line is
  // counted from the text.
  if (parser.error == YAML_READER_ERROR) {
    return ReadError{fmt::format("{} at byte {}", message, parser.problem_offset),
                     line_at_offset(text_, parser.problem_offset)};
  }
  // libyaml counts lines and columns from 0, the messages from 1.
  const auto line = static_cast<std::uint32_t>(parser.problem_mark.line) + 1;
  message = fmt::format("{} at line {} column {}", message, line, parser.problem_mark.column + 1);
  if (parser.context != nullptr) {
    message += fmt::format(", {} at line {} column {}", parser.context, parser.context_mark.line + 1,
                           parser.context_mark.column + 1);
  }
  return ReadError{std::move(message), line};
}

karvo::Result<Value, ReadError> Builder::document() {
  if (!initialised_) return karvo::unexpected(ReadError{"the YAML reader could not start", std::nullopt});
  Event event;
  if (auto error = next(event)) return karvo::unexpected(std::move(*error));  // stream start
  if (auto error = next(event)) return karvo::unexpected(std::move(*error));
  // A stream without a document, such as an empty file or one with just comments, reads as null.
  if (event.type() == YAML_STREAM_END_EVENT) return Value(Null{});
  if (auto error = next(event)) return karvo::unexpected(std::move(*error));  // after document start
  auto root = node(event, 0);
  if (!root) return karvo::unexpected(std::move(root).error());
  // `event` still holds the root's first event here, because lists and maps read their children
  // into an event of their own. This call fetches the document end, and the next either the stream
  // end or the start of a forbidden second document.
  if (auto error = next(event)) return karvo::unexpected(std::move(*error));  // document end
  if (auto error = next(event)) return karvo::unexpected(std::move(*error));
  if (event.type() == YAML_DOCUMENT_START_EVENT) {
    return karvo::unexpected(
        error_at("a second document isn't allowed; a file holds one document", event.line(), event.column()));
  }
  return std::move(root->value);
}

karvo::Result<Built, ReadError> Builder::node(Event& event, int depth) {
  switch (event.type()) {
    case YAML_SCALAR_EVENT:
      return scalar(event);
    case YAML_ALIAS_EVENT:
      return alias(event, depth);
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT:
      // Scalars are exempt: lists and maps may sit at depths 0 to kMaxDepth - 1, and their scalars
      // one deeper. The recursion is bounded by the same test.
      if (depth >= kMaxDepth) {
        return karvo::unexpected(error_at(fmt::format("nesting deeper than {} levels", kMaxDepth),
                                          event.line(), event.column()));
      }
      return event.type() == YAML_SEQUENCE_START_EVENT ? sequence(event, depth) : mapping(event, depth);
    default:
      return karvo::unexpected(error_at("unexpected YAML event", event.line(), event.column()));
  }
}

karvo::Result<Built, ReadError> Builder::scalar(const Event& event) {
  const auto& data = event.raw().data.scalar;
  std::string text = text_of(data.value, data.length);
  const std::string tag = text_of(data.tag);
  const bool plain = data.style == YAML_PLAIN_SCALAR_STYLE;
  // A quoted or block scalar without a tag is text whatever it says, so `"true"` is a string. A
  // lone `!` tag skips both plain_scalar and the tag handling below, so `! 12` stays the text
  // "12".
  Value value = (plain && tag.empty()) ? plain_scalar(std::move(text)) : Value(std::move(text));
  if (!tag.empty() && tag != "!") {
    const std::string* raw = value.as_string();
    const std::string written = raw != nullptr ? *raw : text_of(data.value, data.length);
    if (tag.rfind(kCoreTagPrefix, 0) == 0) {
      const std::string core = tag.substr(kCoreTagPrefix.size());
      // The tag decides, not the quotes: `!!int "5"` becomes a number, while `!!int abc` is an
      // error. A core tag outside the five tested here fails on any scalar.
      Value resolved = plain_scalar(written);
      const bool fits = core == "str" || (core == "null" && resolved.is_null()) ||
                        (core == "bool" && resolved.as_bool() != nullptr) ||
                        (core == "int" && resolved.as_number() && resolved.as_number()->is_integer) ||
                        (core == "float" && resolved.as_number() != nullptr);
      if (!fits) {
        return karvo::unexpected(error_at(fmt::format("`{}` isn't a valid `!!{}` value", written, core),
                                          event.line(), event.column()));
      }
      value = core == "str" ? Value(written) : std::move(resolved);
    } else {
      // Other tags stay on the value, and a plain scalar under one is still resolved, so `!x 5`
      // holds a number.
      value = Value(Tagged(tag, plain ? plain_scalar(written) : Value(written)));
    }
  }
  Built built{std::move(value), 1, 0};
  if (auto error = remember(text_of(data.anchor), built, event)) return karvo::unexpected(std::move(*error));
  return built;
}

karvo::Result<Built, ReadError> Builder::alias(const Event& event, int depth) {
  const std::string name = text_of(event.raw().data.alias.anchor);
  const auto found = anchors_.find(name);
  if (found == anchors_.end()) {
    return karvo::unexpected(error_at(fmt::format("unknown anchor `{}`", name), event.line(), event.column()));
  }
  const Anchored& anchored = found->second;
  // An anchored list of plain scalars has height 1, so it fits at depth kMaxDepth - 1 and no
  // deeper, the same limit a written-out list meets in node.
  if (depth + anchored.height > kMaxDepth) {
    return karvo::unexpected(error_at(
        fmt::format("alias `{}` nests deeper than {} levels", name, kMaxDepth), event.line(), event.column()));
  }
  if (auto error = spend(anchored.nodes, name, event)) return karvo::unexpected(std::move(*error));
  return Built{anchored.value, anchored.nodes, anchored.height};
}

karvo::Result<Built, ReadError> Builder::sequence(const Event& start, int depth) {
  const std::string tag = text_of(start.raw().data.sequence_start.tag);
  const std::string anchor = text_of(start.raw().data.sequence_start.anchor);
  // The list itself counts as one node and one level, even when empty. For `[x, [y]]` the inner
  // list has 2 nodes and height 1, so the outer one ends with 1 + 1 + 2 = 4 nodes and height 2.
  Built built{Value(Sequence{}), 1, 1};
  Sequence& items = *built.value.as_sequence();
  Event event;
  for (;;) {
    if (auto error = next(event)) return karvo::unexpected(std::move(*error));
    if (event.type() == YAML_SEQUENCE_END_EVENT) break;
    auto item = node(event, depth + 1);
    if (!item) return item;
    built.nodes += item->nodes;
    built.height = std::max(built.height, item->height + 1);
    items.push_back(std::move(item->value));
  }
  if (!tag.empty() && tag != "!" && tag != std::string(kCoreTagPrefix) + "seq") {
    // `items` refers into the unwrapped value, so wrapping it in a Tagged has to wait until the
    // loop is done.
    built.value = Value(Tagged(tag, std::move(built.value)));
  }
  if (auto error = remember(anchor, built, start)) return karvo::unexpected(std::move(*error));
  return built;
}

karvo::Result<Built, ReadError> Builder::mapping(const Event& start, int depth) {
  const std::string tag = text_of(start.raw().data.mapping_start.tag);
  const std::string anchor = text_of(start.raw().data.mapping_start.anchor);
  Built built{Value(Mapping{}), 1, 1};
  Mapping& entries = *built.value.as_mapping();
  std::unordered_set<std::string> seen;
  Event event;
  for (;;) {
    if (auto error = next(event)) return karvo::unexpected(std::move(*error));
    if (event.type() == YAML_MAPPING_END_EVENT) break;
    const std::uint32_t key_line = event.line();
    const std::uint32_t key_column = event.column();
    auto key = node(event, depth + 1);
    if (!key) return key;
    // The key is checked before its value is read, and a repeated key is refused, with neither the
    // first nor the last one winning. key_identity decides when two keys are equal.
    if (!seen.insert(key_identity(key->value)).second) {
      return karvo::unexpected(
          error_at(fmt::format("duplicate key {} in a map", describe_key(key->value)), key_line, key_column));
    }
    if (auto error = next(event)) return karvo::unexpected(std::move(*error));
    auto value = node(event, depth + 1);
    if (!value) return value;
    built.nodes += key->nodes + value->nodes;
    built.height = std::max({built.height, key->height + 1, value->height + 1});
    entries.push_back(Entry{std::move(key->value), std::move(value->value)});
  }
  if (!tag.empty() && tag != "!" && tag != std::string(kCoreTagPrefix) + "map") {
    built.value = Value(Tagged(tag, std::move(built.value)));
  }
  if (auto error = remember(anchor, built, start)) return karvo::unexpected(std::move(*error));
  return built;
}

std::optional<ReadError> Builder::spend(std::uint64_t nodes, const std::string& anchor, const Event& event) {
  // The total runs over the whole document, not per anchor, and a total equal to the limit is
  // still allowed.
  copied_nodes_ += nodes;
  if (copied_nodes_ <= kMaxAliasNodes) return std::nullopt;
  return error_at(fmt::format("anchor `{}` expands beyond {} copied nodes", anchor, kMaxAliasNodes),
                  event.line(), event.column());
}

// Anchors are recorded only once their node is complete, so an alias inside
// its own anchor is unknown rather than recursive.
std::optional<ReadError> Builder::remember(const std::string& anchor, const Built& built, const Event& event) {
  if (anchor.empty()) return std::nullopt;
  // Storing costs as much as an alias. With `&a [x, x]` (3 nodes) and then `&b [*a, *a]` (1 + 3 +
  // 3 = 7 nodes), the count goes 3, 6, 9, 16.
  if (auto error = spend(built.nodes, anchor, event)) return error;
  // A repeated anchor name replaces the earlier one, so an alias gets the latest definition before
  // it.
  anchors_[anchor] = Anchored{built.value, built.nodes, built.height};
  return std::nullopt;
}

}  // namespace

karvo::Result<Value, ReadError> read_document(std::string_view text) {
  Builder builder(text);
  return builder.document();
}

}  // namespace karvo_core::yaml
