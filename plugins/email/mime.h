// Internet messages: header fields that can't be split or extended by what
// they carry (non-ASCII, control characters and "=?" go as RFC 2047 encoded
// words; file names as RFC 2231 parameters), a multipart/mixed body with
// base64 parts, CRLF line ends and lines well under 998 characters.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "plugins/email/email.h"

namespace karvo_email {

struct Message {
  /// With its angle brackets, as in the header field.
  std::string message_id;
  /// The whole message as sent after DATA: header fields, blank line, body.
  std::string text;
};

/// The message of a plan; Bcc recipients are left out of it. Fails only when
/// no random bytes can be had for the Message-ID and the boundary.
karvo::Result<Message> compose(const Plan& plan, std::chrono::system_clock::time_point now);

/// A header field's value: as it is when plain printable ASCII, else as
/// encoded words on folded lines.
std::string header_text(std::string_view text);
/// A mailbox for From, To or Cc: the display name as a word, a quoted string
/// or encoded words, then the address in angle brackets.
std::string header_mailbox(const Mailbox& mailbox);
/// "Fri, 18 Dec 2026 09:55:59 +0000".
std::string date_text(std::chrono::system_clock::time_point now);

}  // namespace karvo_email
