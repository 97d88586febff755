/*
 * Turns UTF-8 text into the encoding chosen by a label. lookup_encoding maps the label to an
 * encoding name, TextEncoder::make prepares what that encoding's family needs, and encode appends
 * the converted bytes to the caller's string. Single-byte encodings get a table of 128 scalars,
 * searched backwards from scalar to byte; multi-byte ones keep an open iconv converter. Which of
 * the two is set steers encode, so the encoder has to come from make.
 */
#include "karvo-textout/encoding.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "karvo-text/unicode.h"

namespace karvo_textout {

namespace {

// Decides how make and encode treat an entry: Utf8 is copied, SingleByte and UserDefined go
// through a table, MultiByte through an open converter, and Refused ones have known labels but
// can't be used.
enum class Family { Utf8, SingleByte, UserDefined, MultiByte, Refused };

// Labels have to be stored in lower case, since lookup_encoding compares them with a lowered
// label. Entries may share an iconv name, as ISO-8859-8 and ISO-8859-8-I do, and then convert
// alike.
struct EncodingEntry {
  std::string_view name;
  Family family;
  /// glibc's name for the same encoding.
  const char* iconv_name;
  /// Padded with empty views; windows-1252 has the most labels.
  std::array<std::string_view, 17> labels;
};

// Every label of the WHATWG Encoding Standard, by encoding.
constexpr EncodingEntry kEncodings[] = {
  {"UTF-8", Family::Utf8, "UTF-8",
   {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
  {"IBM866", Family::SingleByte, "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
  {"ISO-8859-2", Family::SingleByte, "ISO-8859-2",
   {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
    "latin2"}},
  {"ISO-8859-3", Family::SingleByte, "ISO-8859-3",
   {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
    "latin3"}},
  {"ISO-8859-4", Family::SingleByte, "ISO-8859-4",
   {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
    "latin4"}},
  {"ISO-8859-5", Family::SingleByte, "ISO-8859-5",
   {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
    "iso_8859-5:1988"}},
  {"ISO-8859-6", Family::SingleByte, "ISO-8859-6",
   {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
    "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
  {"ISO-8859-7", Family::SingleByte, "ISO-8859-7",
   {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
    "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
  {"ISO-8859-8", Family::SingleByte, "ISO-8859-8",
   {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
    "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
  {"ISO-8859-8-I", Family::SingleByte, "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
  {"ISO-8859-10", Family::SingleByte, "ISO-8859-10",
   {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
  {"ISO-8859-13", Family::SingleByte, "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
  {"ISO-8859-14", Family::SingleByte, "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
  {"ISO-8859-15", Family::SingleByte, "ISO-8859-15",
   {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
  {"ISO-8859-16", Family::SingleByte, "ISO-8859-16", {"iso-8859-16"}},
  {"KOI8-R", Family::SingleByte, "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
  {"KOI8-U", Family::SingleByte, "KOI8-U", {"koi8-ru", "koi8-u"}},
  {"macintosh", Family::SingleByte, "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
  {"windows-874", Family::SingleByte, "CP874",
   {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
  {"windows-1250", Family::SingleByte, "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
  {"windows-1251", Family::SingleByte, "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
  {"windows-1252", Family::SingleByte, "CP1252",
   {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
    "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
    "x-cp1252"}},
  {"windows-1253", Family::SingleByte, "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
  {"windows-1254", Family::SingleByte, "CP1254",
   {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
    "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
  {"windows-1255", Family::SingleByte, "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
  {"windows-1256", Family::SingleByte, "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
  {"windows-1257", Family::SingleByte, "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
  {"windows-1258", Family::SingleByte, "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
  {"x-mac-cyrillic", Family::SingleByte, "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
  {"GBK", Family::MultiByte, "GBK",
   {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
  {"gb18030", Family::MultiByte, "GB18030", {"gb18030"}},
  {"Big5", Family::MultiByte, "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
  {"EUC-JP", Family::MultiByte, "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
  {"ISO-2022-JP", Family::MultiByte, "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
  {"Shift_JIS", Family::MultiByte, "CP932",
   {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
  {"EUC-KR", Family::MultiByte, "CP949",
   {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
    "ksc5601", "ksc_5601", "windows-949"}},
  {"replacement", Family::Refused, "",
   {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
  {"UTF-16BE", Family::Refused, "", {"unicodefffe", "utf-16be"}},
  {"UTF-16LE", Family::Refused, "",
   {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
  {"x-user-defined", Family::UserDefined, "", {"x-user-defined"}},
};

// Searches by name, not by label: "UTF-8" is found, "utf8" isn't. The pointer leads into the
// constant table, so it stays valid.
const EncodingEntry* find_entry(std::string_view name) {
  for (const auto& entry : kEncodings) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Changes A to Z only, whatever the locale; bytes of non-ASCII characters pass through, so they
// can't turn into a known label.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// glibc's tables leave a few bytes unmapped that the standard maps: in the
// windows-125x code pages every undefined byte of 0x80..0x9F is the C1 control
// of the same value, and KOI8-U carries two Belarusian letters at 0xAE and 0xBE.
void mend_high_bytes(std::string_view name, std::array<char32_t, 128>& high) {
  // Covers windows-1250 to windows-1258 but not windows-874. Only entries still 0 are filled, so
  // 0x80 in windows-1252 keeps U+20AC while 0x81 becomes U+0081.
  if (name.starts_with("windows-125")) {
    for (size_t i = 0; i < 0x20; ++i) {
      if (high[i] == 0) high[i] = static_cast<char32_t>(0x80 + i);
    }
  }
  if (name == "KOI8-U") {
    high[0xAE - 0x80] = U'\u045E';
    high[0xBE - 0x80] = U'\u040E';
  }
}

// Builds a decoding table: entry i is the scalar that byte 0x80 + i stands for, and 0 marks a byte
// without one. The lower half needs no table, as encode_single_byte writes ASCII unchanged.
karvo::Result<std::array<char32_t, 128>> high_byte_table(const EncodingEntry& entry) {
  std::array<char32_t, 128> high{};
  if (entry.family == Family::UserDefined) {
    // A fixed shift into the private use area: 0x80 is U+F780 and 0xFF is U+F7FF, so iconv isn't
    // involved.
    for (size_t i = 0; i < high.size(); ++i) high[i] = static_cast<char32_t>(0xF780 + i);
    return high;
  }
  // The byte order is named so that no byte order mark is written and the four bytes can be put
  // together the same way on any machine.
  iconv_t cd = ::iconv_open("UTF-32LE", entry.iconv_name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return karvo::fail(fmt::format("can't encode {}: {}", entry.name, std::strerror(errno)));
  }
  for (size_t i = 0; i < high.size(); ++i) {
    char byte = static_cast<char>(0x80 + i);
    unsigned char scalar[4] = {};
    // iconv moves these pointers and lowers these counts, so they are set up anew for each byte.
    char* in = &byte;
    size_t in_left = 1;
    char* out = reinterpret_cast<char*>(scalar);
    size_t out_left = sizeof scalar;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || out_left != 0) continue;
    // Lowest byte first: AC 20 00 00 gives U+20AC. The top byte is widened before the shift, as an
    // int shifted by 24 could reach its sign bit.
    high[i] = scalar[0] | (scalar[1] << 8) | (scalar[2] << 16) | (static_cast<char32_t>(scalar[3]) << 24);
  }
  ::iconv_close(cd);
  mend_high_bytes(entry.name, high);
  return high;
}

}  // namespace

// The comparison ignores ASCII case and surrounding ASCII white space, so " Latin1 " gives
// windows-1252. Nothing comes back for an unknown label or for a known one whose encoding is
// refused.
std::optional<TextEncoding> lookup_encoding(std::string_view label) {
  while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
  const std::string lowered = ascii_lower(label);
  for (const auto& entry : kEncodings) {
    for (std::string_view known : entry.labels) {
      // Skipping the padding matters for a blank label, which would otherwise equal the first
      // empty slot and be taken for UTF-8.
      if (known.empty() || known != lowered) continue;
      if (entry.family == Family::Refused) return std::nullopt;
      return TextEncoding{entry.name};
    }
  }
  return std::nullopt;
}

void TextEncoder::IconvCloser::operator()(void* handle) const { ::iconv_close(static_cast<iconv_t>(handle)); }

// Leaves the encoder in one of three states that encode tells apart: neither member set for UTF-8,
// high_bytes_ for a table, iconv_ for a converter. A name outside the table is an error.
karvo::Result<TextEncoder> TextEncoder::make(TextEncoding encoding) {
  TextEncoder encoder(encoding);
  const EncodingEntry* entry = find_entry(encoding.name);
  if (entry == nullptr || entry->family == Family::Refused) {
    return karvo::fail(fmt::format("unsupported encoding `{}`", encoding.name));
  }
  if (entry->family == Family::SingleByte || entry->family == Family::UserDefined) {
    auto high = high_byte_table(*entry);
    if (!high) return karvo::unexpected(high.error());
    encoder.high_bytes_ = *high;
  }
  if (entry->family == Family::MultiByte) {
    // The other direction from high_byte_table: here iconv goes from UTF-8 to the target. The
    // handle reaches iconv_ only after the -1 check, so the closer isn't given a failed one.
    iconv_t cd = ::iconv_open(entry->iconv_name, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      return karvo::fail(fmt::format("can't encode {}: {}", encoding.name, std::strerror(errno)));
    }
    encoder.iconv_.reset(cd);
  }
  return encoder;
}

// Appends to out; on false, out is as it was before the call. Not const, because the iconv path
// changes the converter's state, so calls on a multi-byte encoder mustn't overlap.
bool TextEncoder::encode(std::string_view utf8, std::string& out) {
  if (encoding_.is_utf8()) {
    out.append(utf8);
    return true;
  }
  if (high_bytes_) return encode_single_byte(utf8, out);
  return encode_iconv(utf8, out);
}

// Looks each non-ASCII scalar up in the decoding table and turns its index into the byte: in
// windows-1252, é is U+00E9, found at index 0x69, so 0xE9 is written. The first scalar without an
// entry ends the call.
bool TextEncoder::encode_single_byte(std::string_view utf8, std::string& out) const {
  const size_t start = out.size();
  size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    // An invalid byte decodes as U+FFFD, which no single-byte encoding holds.
    const auto decoded = karvo_text::unicode::decode_at(utf8, pos);
    pos += decoded.length_bytes;
    size_t index = 0;
    while (index < high_bytes_->size() && (*high_bytes_)[index] != decoded.scalar) ++index;
    // Entries at 0 mean unmapped, so a scalar of 0 must not count as found there; a real NUL has
    // already gone through the ASCII branch.
    if (index == high_bytes_->size() || decoded.scalar == 0) {
      out.resize(start);
      return false;
    }
    out.push_back(static_cast<char>(0x80 + index));
  }
  return true;
}

bool TextEncoder::encode_iconv(std::string_view utf8, std::string& out) {
  // The reset that follows clears any shift state an earlier failed call left behind, so the text
  // starts in the initial state.
  iconv_t cd = static_cast<iconv_t>(iconv_.get());
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t start = out.size();
  // Four output bytes per input byte cover every multi-byte encoding, plus
  // room for ISO-2022-JP's closing escape.
  out.resize(start + utf8.size() * 4 + 8);
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  // Taken after the resize, which may have moved the buffer.
  char* target = out.data() + start;
  size_t out_left = out.size() - start;
  // The second call, with no input, writes the closing escape of a stateful encoding: in
  // ISO-2022-JP, あ takes 8 bytes, ESC $ B, two for the character, ESC ( B. Ill-formed UTF-8
  // already fails the first call.
  if (::iconv(cd, &in, &in_left, &target, &out_left) == static_cast<size_t>(-1) ||
      ::iconv(cd, nullptr, nullptr, &target, &out_left) == static_cast<size_t>(-1)) {
    out.resize(start);
    return false;
  }
  out.resize(static_cast<size_t>(target - out.data()));
  return true;
}

}  // namespace karvo_textout
