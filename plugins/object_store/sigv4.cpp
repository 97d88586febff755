// Implementation details: header values are trimmed and inner runs of blanks
// squeezed before signing, as services canonicalise them; the headers the
// signer adds are signed like the caller's. Hosts are signed lower-case.
#include "plugins/object_store/sigv4.h"

#include <algorithm>
#include <map>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "karvo-crypto/digest.h"
#include "karvo-crypto/hmac.h"
#include "karvo-protocol/util/percent_encode.h"

namespace karvo_plugin_object_store::sigv4 {
namespace {

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string canonical_value(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

/// Lower-case names in order, values joined with ',' when a name repeats.
std::map<std::string, std::string> canonical_headers(const Request& request, std::string_view amz_date,
                                                     const std::optional<std::string>& session_token) {
  std::map<std::string, std::string> headers;
  auto add = [&](std::string_view name, std::string_view value) {
    std::string& slot = headers[lower(name)];
    if (!slot.empty()) slot += ',';
    slot += canonical_value(value);
  };
  add("host", lower(request.host));
  for (const auto& [name, value] : request.headers) add(name, value);
  add("x-amz-date", amz_date);
  if (request.content_sha256_header) add("x-amz-content-sha256", request.payload_hash);
  if (session_token) add("x-amz-security-token", *session_token);
  return headers;
}

std::string signed_header_names(const std::map<std::string, std::string>& headers) {
  std::string names;
  for (const auto& entry : headers) {
    if (!names.empty()) names += ';';
    names += entry.first;
  }
  return names;
}

std::string as_text(const karvo_crypto::Sha256Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

std::string canonical_query(const Pairs& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(karvo_protocol::util::percent_encode(name, false),
                         karvo_protocol::util::percent_encode(value, false));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string text;
  for (const auto& [name, value] : encoded) {
    if (!text.empty()) text += '&';
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

std::string amz_date(std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return fmt::format("{:%Y%m%dT%H%M%SZ}", seconds);
}

std::string canonical_request(const Request& request, std::string_view amz_date,
                              const std::optional<std::string>& session_token) {
  auto headers = canonical_headers(request, amz_date, session_token);
  std::string text = fmt::format("{}\n{}\n{}\n", request.method, request.path, canonical_query(request.query));
  for (const auto& [name, value] : headers) text += fmt::format("{}:{}\n", name, value);
  text += fmt::format("\n{}\n{}", signed_header_names(headers), request.payload_hash);
  return text;
}

std::vector<std::string> sign(const Request& request, const Credentials& credentials, std::string_view region,
                              std::string_view service, std::chrono::system_clock::time_point now) {
  const std::string date_time = amz_date(now);
  const std::string date = date_time.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, service);
  const std::string string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", date_time, scope,
                  karvo_crypto::sha256_hex(canonical_request(request, date_time, credentials.session_token)));
  std::string key = as_text(karvo_crypto::hmac_sha256("AWS4" + credentials.secret_access_key, date));
  key = as_text(karvo_crypto::hmac_sha256(key, region));
  key = as_text(karvo_crypto::hmac_sha256(key, service));
  key = as_text(karvo_crypto::hmac_sha256(key, "aws4_request"));
  const std::string signature = karvo_crypto::hex(karvo_crypto::hmac_sha256(key, string_to_sign));

  std::vector<std::string> lines;
  lines.push_back(fmt::format("x-amz-date: {}", date_time));
  if (request.content_sha256_header) lines.push_back(fmt::format("x-amz-content-sha256: {}", request.payload_hash));
  if (credentials.session_token) lines.push_back(fmt::format("x-amz-security-token: {}", *credentials.session_token));
  auto headers = canonical_headers(request, date_time, credentials.session_token);
  lines.push_back(fmt::format("Authorization: AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                              credentials.access_key_id, scope, signed_header_names(headers), signature));
  return lines;
}

}  // namespace karvo_plugin_object_store::sigv4
