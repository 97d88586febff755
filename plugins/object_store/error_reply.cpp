/*
 * Turns an HTTP error answer into one line of text, or into its bare error code. Both public
 * functions go through read_error, so they agree on which bodies count as an error document. A
 * body that doesn't parse or has no Error element is quoted as plain text in the description and
 * gives no code.
 */
#include "plugins/object_store/error_reply.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include "karvo-http/status.h"
#include "karvo-text/summarize.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kQuotedBodyChars = 300;

struct ErrorDocument {
  std::string code;
  std::string message;
};

std::optional<ErrorDocument> read_error(std::string_view body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) return std::nullopt;
  pugi::xml_node error = document.child("Error");
  // STS wraps its error in one more element.
  if (!error) error = document.child("ErrorResponse").child("Error");
  if (!error) return std::nullopt;
  // A missing child reads as "", so an Error element without a Code still counts as an error
  // document, and error_code then returns an empty string rather than nothing.
  return ErrorDocument{error.child("Code").text().as_string(), error.child("Message").text().as_string()};
}

}  // namespace

std::string describe_error_reply(long status, std::string_view body) {
  std::string text = fmt::format("HTTP {}", status);
  if (auto phrase = karvo_http::reason_phrase(status); !phrase.empty()) text += fmt::format(" {}", phrase);
  if (auto error = read_error(body)) {
    std::string detail = karvo_text::summarize(error->code, kQuotedBodyChars);
    std::string message = karvo_text::summarize(error->message, kQuotedBodyChars);
    // Either half may be missing: a message without a code is used alone, with no leading colon.
    if (!message.empty()) detail += detail.empty() ? message : ": " + message;
    if (!detail.empty()) text += ": " + detail;
    return text;
  }
  std::string excerpt = karvo_text::summarize(body, kQuotedBodyChars);
  if (!excerpt.empty()) text += ": " + excerpt;
  return text;
}

std::optional<std::string> error_code(std::string_view body) {
  auto error = read_error(body);
  if (!error) return std::nullopt;
  return error->code;
}

}  // namespace karvo_plugin_object_store
