// Implementation details: the two mailbox forms of Internet messages, a bare
// addr-spec and "display name <addr-spec>", without comments and without
// folding white space inside the address. Display names may be atoms (the
// obsolete "." included, as in "John Q. Public"), quoted strings and UTF-8;
// addresses are ASCII, so every SMTP server takes them. A control character
// anywhere fails, so no address or name can carry a line break into a header
// field or an SMTP command.
#include <fmt/format.h>

#include <cctype>
#include <cstring>

#include "karvo-protocol/options/show.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-text/unicode.h"
#include "plugins/email/email.h"

namespace karvo_email {
namespace {

bool is_atext(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Leaving here for bytes from 0x80 up keeps the locale from letting isalnum accept them as
  // letters.
  if (byte >= 0x80) return false;
  if (std::isalnum(byte) != 0) return true;
  // strchr also finds the terminating NUL of its string, so without the first test a NUL byte
  // would pass as atext.
  return c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool is_control(char c) {
  // Where char is signed, a UTF-8 byte is negative and would count as below 0x20 without this
  // cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Names a control character by its code, a tab as U+0009, so that the error text never carries the
// raw character.
std::string shown(char c) {
  if (is_control(c)) {
    return fmt::format("a control character (U+{:04X})", static_cast<unsigned char>(c));
  }
  return fmt::format("`{}`", c);
}

// Reads one text once, from left to right: the methods share pos_ and nothing resets it, so each
// text needs its own Parser. The class holds only a view, and the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  karvo::Result<Mailbox> mailbox() {
    if (text_.empty()) return karvo::fail("it is empty");
    if (!karvo_text::is_valid_utf8(text_)) return karvo::fail("it isn't valid UTF-8");
    // Runs over the whole text before any parsing, quoted parts included, so the later steps never
    // meet a line break. A tab passes because skip_blanks accepts it between words.
    for (const char c : text_) {
      if (is_control(c) && c != '\t') return karvo::fail(fmt::format("it holds {}", shown(c)));
    }
    // The form is settled before anything is consumed. Without a "<" outside quotes the whole text
    // must be an address, so `"a<b"@example.com` is read as a bare one.
    if (!has_angle_bracket()) {
      auto address = addr_spec();
      if (!address) return karvo::fail(std::move(address).error());
      if (pos_ != text_.size()) {
        return karvo::fail(fmt::format("unexpected {} after the address", shown(text_[pos_])));
      }
      return Mailbox{std::nullopt, std::move(*address)};
    }
    // On success pos_ is at a "<": has_angle_bracket found one outside quotes, and display_name
    // treats quotes and escapes the same way.
    auto name = display_name();
    if (!name) return karvo::fail(std::move(name).error());
    ++pos_;  // the "<" that display_name stopped at
    auto address = addr_spec();
    if (!address) return karvo::fail(std::move(address).error());
    if (pos_ == text_.size() || text_[pos_] != '>') return karvo::fail("`<` isn't closed by `>`");
    ++pos_;
    skip_blanks();
    if (pos_ != text_.size()) {
      return karvo::fail(fmt::format("unexpected {} after `>`", shown(text_[pos_])));
    }
    std::optional<std::string> display;
    if (!name->empty()) display = std::move(*name);
    return Mailbox{std::move(display), std::move(*address)};
  }

 private:
  bool has_angle_bracket() const {
    bool quoted = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      // Skips the escaped character, so `\"` doesn't end the quoted string and a "<" after it
      // still counts as quoted.
      if (quoted && text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && text_[i] == '<') {
        return true;
      }
    }
    return false;
  }

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  /// Words up to the "<", joined by one space; quoted strings unquoted.
  karvo::Result<std::string> display_name() {
    std::string name;
    skip_blanks();
    while (pos_ < text_.size() && text_[pos_] != '<') {
      // Blanks between words shrink to one space: `John   Q.  Public` gives "John Q. Public". A
      // quoted piece that touches a word is set off by a space too, so `a"b"` becomes "a b".
      if (!name.empty()) name.push_back(' ');
      if (text_[pos_] == '"') {
        auto quoted = quoted_string(true);
        if (!quoted) return quoted;
        name += *quoted;
      } else {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
        if (pos_ == start) {
          return karvo::fail(fmt::format("unexpected {} in the display name", shown(text_[pos_])));
        }
        name += text_.substr(start, pos_ - start);
      }
      skip_blanks();
    }
    return name;
  }

  // Works byte by byte, yet splits no character: the text is known to be valid UTF-8 here, and
  // every byte of a multi-byte sequence is 0x80 or above.
  static bool is_name_char(char c) {
    return is_atext(c) || c == '.' || static_cast<unsigned char>(c) >= 0x80;
  }

  /// A quoted string at pos_, returned without its quotes and escapes; `with_utf8` admits
  /// non-ASCII.
  karvo::Result<std::string> quoted_string(bool with_utf8) {
    std::string value;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_];
      if (c == '\\') {
        // A backslash as the last character leaves pos_ at the end, so the check after the loop
        // reports an unclosed string.
        if (++pos_ == text_.size()) break;
        c = text_[pos_];
      }
      // Tested after the escape is resolved, so a backslash can't bring a non-ASCII character into
      // an address.
      if (!with_utf8 && static_cast<unsigned char>(c) >= 0x80) {
        return karvo::fail("the address isn't ASCII");
      }
      value.push_back(c);
      ++pos_;
    }
    if (pos_ == text_.size()) return karvo::fail("a quoted string isn't closed");
    ++pos_;
    return value;
  }

  // Returns the text between start and pos_ as written, not the unescaped value from
  // quoted_string, which serves only as a check here. A quoted local part thus keeps the quotes
  // and escapes that SMTP needs.
  karvo::Result<std::string> addr_spec() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      auto local = quoted_string(false);
      if (!local) return local;
    } else if (!dot_atom()) {
      return karvo::fail(missing_part("before `@`"));
    }
    if (pos_ == text_.size() || text_[pos_] != '@') {
      if (pos_ == text_.size() || text_[pos_] == '>') return karvo::fail("it has no `@`");
      return karvo::fail(missing_part("before `@`"));
    }
    ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '[') {
      if (!domain_literal()) {
        return karvo::fail("a domain in `[ ]` isn't closed or holds `[`, `]` or `\\`");
      }
    } else if (!dot_atom()) {
      return karvo::fail(missing_part("after `@`"));
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string missing_part(std::string_view where) const {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) >= 0x80) {
      return "the address isn't ASCII";
    }
    if (pos_ < text_.size() && text_[pos_] != '@' && text_[pos_] != '>' && !is_atext(text_[pos_]) &&
        text_[pos_] != '.') {
      return fmt::format("unexpected {} in the address", shown(text_[pos_]));
    }
    return fmt::format("nothing valid {}", where);
  }

  /// atext runs joined by single dots, no dot at either end.
  bool dot_atom() {
    const std::size_t start = pos_;
    while (true) {
      const std::size_t run = pos_;
      while (pos_ < text_.size() && is_atext(text_[pos_])) ++pos_;
      // Only the first run can be empty, which means a leading dot or no atext at all; later runs
      // start after a dot that was seen to have atext behind it.
      if (pos_ == run) {
        pos_ = start;
        return false;
      }
      // A dot is consumed only together with the atext that follows, so `a.b` goes on while `a.`
      // and `a..b` fall through to the refusal below.
      if (pos_ + 1 < text_.size() && text_[pos_] == '.' && is_atext(text_[pos_ + 1])) {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '.') {
        pos_ = start;
        return false;
      }
      return true;
    }
  }

  // Starts at the "[" and ends just past the "]". On failure pos_ stays where it stopped, which is
  // harmless because the caller then gives up.
  bool domain_literal() {
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != ']') {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte < 0x21 || byte > 0x7E || text_[pos_] == '[' || text_[pos_] == '\\') return false;
      ++pos_;
    }
    if (pos_ == text_.size()) return false;
    ++pos_;
    return true;
  }

  std::string_view text_;
  // Index of the next unread byte; it may equal the text's size, so each read of text_[pos_] needs
  // a bounds check first.
  std::size_t pos_ = 0;
};

}  // namespace

karvo::Result<Mailbox> parse_mailbox(std::string_view text, std::string_view key) {
  // The error shows the trimmed text too, so what the user reads is exactly what was parsed.
  const std::string_view trimmed = karvo_text::unicode::trim(text);
  auto mailbox = Parser(trimmed).mailbox();
  if (mailbox) return mailbox;
  return karvo::fail(fmt::format("`{}`: {} isn't a valid email address ({})", key,
                                 karvo_protocol::options::show(trimmed), mailbox.error()));
}

}  // namespace karvo_email
