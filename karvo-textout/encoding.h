// Text encodings for the text-writing plugins: labels looked up the way the
// WHATWG Encoding Standard does, and encoders that turn UTF-8 text into the
// chosen encoding's bytes. UTF-16 and "replacement" are refused, since they
// can't be written as text files here. An encoder never writes part of a text.
#pragma once

#include <iconv.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_textout {

/// A usable output encoding, named as the standard names it ("UTF-8", "windows-1252").
struct TextEncoding {
  std::string_view name;
  bool is_utf8() const { return name == "UTF-8"; }
};

/// Case-insensitive, surrounding ASCII white space ignored; none for an
/// unknown label and for the refused UTF-16LE, UTF-16BE and replacement.
std::optional<TextEncoding> lookup_encoding(std::string_view label);

class TextEncoder {
 public:
  static karvo::Result<TextEncoder> make(TextEncoding encoding);

  TextEncoding encoding() const { return encoding_; }
  /// Appends `utf8` in the encoding to `out`; false, with `out` unchanged,
  /// when some character has no representation in it.
  bool encode(std::string_view utf8, std::string& out);

 private:
  struct IconvCloser {
    void operator()(void* handle) const;
  };
  explicit TextEncoder(TextEncoding encoding) : encoding_(encoding) {}
  bool encode_single_byte(std::string_view utf8, std::string& out) const;
  bool encode_iconv(std::string_view utf8, std::string& out);

  TextEncoding encoding_;
  /// Single-byte encodings: code points of the bytes 0x80 to 0xFF, 0 when unmapped.
  std::optional<std::array<char32_t, 128>> high_bytes_;
  std::unique_ptr<void, IconvCloser> iconv_;
};

}  // namespace karvo_textout
