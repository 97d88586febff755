// Implementation details: every part is base64 in lines of 76 characters,
// so no content can reach the 998-character line limit, end a line with a
// bare CR or LF, or look like a boundary (base64 never holds "-"). Encoded
// words carry at most 45 bytes each (75 characters with their frame) and
// never split a UTF-8 sequence, so each decodes on its own.
#include "plugins/email/mime.h"

#include <fmt/format.h>

#include "karvo-crypto/base64.h"
#include "karvo-crypto/random.h"
#include "karvo-http/date.h"
#include "karvo-text/unicode.h"

namespace karvo_email {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// 76 characters stand for 57 bytes of content.
constexpr std::size_t kBase64LineChars = 76;
// 45 bytes become 60 base64 characters without padding; the 12 characters of `=?utf-8?b?` and `?=`
// bring a word to 72, within the 75 that RFC 2047 allows.
constexpr std::size_t kEncodedWordBytes = 45;
/// Plain header texts longer than this go as encoded words, which fold.
constexpr std::size_t kPlainHeaderChars = 900;
/// RFC 2231 value segments longer than this are continued on the next line.
constexpr std::size_t kParameterSegmentChars = 60;
constexpr std::size_t kRandomBytes = 16;

bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    // Holds for either signedness of char: a UTF-8 byte is below 0x20 when char is signed and
    // above 0x7E when it isn't.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The space is included so that a name of several words can go unquoted. The dot is not, so "John
// Q. Public" is quoted by header_mailbox.
bool is_atom_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~ ").find(c) != std::string_view::npos;
}

std::string hex(std::string_view bytes) {
  std::string text;
  // Without the cast a negative char would be formatted with a minus sign instead of as two hex
  // digits.
  for (const char c : bytes) text += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return text;
}

std::string encoded_words(std::string_view text) {
  std::string words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    // Takes whole characters while they fit. Sixty bytes of two-byte characters give a first word
    // of 44 bytes, since one more would make 46, and a second of 16.
    while (end < text.size()) {
      const std::size_t length = karvo_text::unicode::decode_at(text, end).length_bytes;
      if (end + length - pos > kEncodedWordBytes) break;
      end += length;
    }
    // The line break and space fold the field. Readers drop white space between neighbouring
    // encoded words, so the decoded text gains no extra space.
    if (!words.empty()) words += "\r\n ";
    words +=
        fmt::format("=?utf-8?b?{}?=", karvo_crypto::base64_encode(text.substr(pos, end - pos)));
    pos = end;
  }
  return words;
}

std::string base64_lines(std::string_view bytes) {
  const std::string encoded = karvo_crypto::base64_encode(bytes);
  std::string lines;
  // Room for a CRLF per line, the short last one included: 200 characters need three lines, and
  // 200 + 4 + 2 is exactly 206.
  lines.reserve(encoded.size() + encoded.size() / kBase64LineChars * 2 + 2);
  for (std::size_t pos = 0; pos < encoded.size(); pos += kBase64LineChars) {
    // append stops at the end of the text, so the last line may be shorter. Empty input gives no
    // line at all.
    lines.append(encoded, pos, kBase64LineChars);
    lines += kCrlf;
  }
  return lines;
}

// Leaves out `%`, `'` and `*`, which have a meaning of their own in RFC 2231 parameters and so
// must be percent-encoded.
bool is_attribute_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

/// The `filename` parameter: quoted when plain and short, else RFC 2231 percent-encoded UTF-8,
/// continued as needed.
std::string filename_parameter(std::string_view name) {
  // A quote or backslash would need escaping inside the quoted form, so such names take the
  // encoded form instead.
  if (is_plain_ascii(name) && name.size() <= kParameterSegmentChars &&
      name.find_first_of("\"\\") == std::string_view::npos) {
    return fmt::format("filename=\"{}\"", name);
  }
  std::string encoded;
  for (const char c : name) {
    if (is_attribute_char(c)) {
      encoded.push_back(c);
    } else {
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  if (encoded.size() <= kParameterSegmentChars) return fmt::format("filename*=utf-8''{}", encoded);
  std::string parameter;
  std::size_t pos = 0;
  for (int index = 0; pos < encoded.size(); ++index) {
    std::size_t end = std::min(encoded.size(), pos + kParameterSegmentChars);
    // Never split a %XX triplet between two segments.
    if (end < encoded.size() && end >= 1 && encoded[end - 1] == '%') end -= 1;
    // A `%` in the encoded text always starts a triplet, as a literal one is itself written %25.
    // With `%` at index 58 a cut at 60 moves back to 58, so a full segment keeps at least 58
    // characters and the loop always advances.
    if (end < encoded.size() && end >= 2 && encoded[end - 2] == '%') end -= 2;
    if (index > 0) parameter += ";\r\n ";
    // Only segment 0 names the character set; the later ones continue it as `filename*1*=`,
    // `filename*2*=` and so on, numbered without gaps.
    parameter += fmt::format("filename*{}*={}{}", index, index == 0 ? "utf-8''" : "",
                             encoded.substr(pos, end - pos));
    pos = end;
  }
  return parameter;
}

std::string mailbox_list(const std::vector<Mailbox>& mailboxes) {
  std::string list;
  for (const Mailbox& mailbox : mailboxes) {
    // One mailbox per folded line, so a long recipient list doesn't build up into one long line.
    if (!list.empty()) list += ",\r\n ";
    list += header_mailbox(mailbox);
  }
  return list;
}

std::string domain_of(const std::string& address) {
  // Searches from the right because a quoted local part may hold an "@" itself:
  // `"a@b"@example.com` gives example.com.
  const std::size_t at = address.rfind('@');
  return at == std::string::npos ? "karvo.invalid" : address.substr(at + 1);
}

}  // namespace

std::string header_text(std::string_view text) {
  // Text holding "=?" is encoded although it is ASCII, since a reader could take it for an encoded
  // word. Spaces at either end are encoded because they could be lost in a plain field. A line
  // break isn't plain ASCII here, so it can't start a new field.
  const bool plain = is_plain_ascii(text) && text.size() <= kPlainHeaderChars &&
                     text.find("=?") == std::string_view::npos && !text.starts_with(' ') &&
                     !text.ends_with(' ');
  if (plain) return std::string(text);
  return encoded_words(text);
}

std::string header_mailbox(const Mailbox& mailbox) {
  if (!mailbox.name) return mailbox.address;
  const std::string& name = *mailbox.name;
  // Tested before the quoted form, because encoded words aren't recognised inside quotes.
  if (!is_plain_ascii(name) || name.find("=?") != std::string::npos) {
    return fmt::format("{} <{}>", encoded_words(name), mailbox.address);
  }
  // An empty name or one with a space at either end needs quotes to survive, so it can't go as
  // bare words.
  bool atoms = !name.empty() && !name.starts_with(' ') && !name.ends_with(' ');
  for (const char c : name) atoms = atoms && is_atom_char(c);
  if (atoms) return fmt::format("{} <{}>", name, mailbox.address);
  std::string quoted = "\"";
  for (const char c : name) {
    // Puts back the escapes that the mailbox parser removed, so a quote in the name doesn't end
    // the string early.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return fmt::format("{} <{}>", quoted, mailbox.address);
}

std::string date_text(std::chrono::system_clock::time_point now) {
  return karvo_http::header_date(now, "+0000");
}

karvo::Result<Message> compose(const Plan& plan, std::chrono::system_clock::time_point now) {
  auto id_bytes = karvo_crypto::random_bytes(kRandomBytes);
  if (!id_bytes) return karvo::fail(std::move(id_bytes).error());
  auto boundary_bytes = karvo_crypto::random_bytes(kRandomBytes);
  if (!boundary_bytes) return karvo::fail(std::move(boundary_bytes).error());
  const Recipients& to = plan.recipients;
  Message message;
  message.message_id = fmt::format("<{}@{}>", hex(*id_bytes), domain_of(to.from.address));
  // The prefix and 32 hex digits make 38 characters, within the 70 that a MIME boundary may have.
  const std::string boundary = "karvo-" + hex(*boundary_bytes);

  std::string& text = message.text;
  text += fmt::format("From: {}\r\n", header_mailbox(to.from));
  text += fmt::format("Subject: {}\r\n", header_text(plan.subject));
  text += fmt::format("Message-ID: {}\r\n", message.message_id);
  // An empty list gets no field, as a To or Cc without an address isn't valid. A delivery with bcc
  // recipients only therefore shows none.
  if (!to.to.empty()) text += fmt::format("To: {}\r\n", mailbox_list(to.to));
  if (!to.cc.empty()) text += fmt::format("Cc: {}\r\n", mailbox_list(to.cc));
  text += fmt::format("Date: {}\r\n", date_text(now));
  text += "MIME-Version: 1.0\r\n";
  text += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", boundary);

  text += fmt::format("--{}\r\n", boundary);
  text += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // Every base64 line ends with CRLF, so the next delimiter starts a line of its own, as it must;
  // with an empty body it follows the blank line directly.
  text += base64_lines(plan.body);
  for (const Attachment& attachment : plan.attachments) {
    text += fmt::format("--{}\r\n", boundary);
    text += fmt::format("Content-Type: {}\r\n", content_type(attachment.name));
    text += fmt::format("Content-Disposition: attachment;\r\n {}\r\n",
                        filename_parameter(attachment.name));
    text += "Content-Transfer-Encoding: base64\r\n\r\n";
    text += base64_lines(attachment.bytes);
  }
  // The two dashes at the end mark the close of the multipart body; the delimiters between parts
  // lack them.
  text += fmt::format("--{}--\r\n", boundary);
  return message;
}

}  // namespace karvo_email
