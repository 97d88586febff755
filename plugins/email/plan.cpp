// Implementation details: the size limit is tested from the file system's
// sizes before any file is opened, so an oversized delivery costs no reading.
// Only a finite decimal number is a limit: NaN would compare false and switch
// the check off.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "karvo-base/read_file.h"
#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/options/show.h"
#include "karvo-text/lossy_utf8.h"
#include "plugins/email/email.h"

namespace karvo_email {
namespace {

namespace fs = std::filesystem;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// [+-] digits [. digits] [e [+-] digits], with digits on at least one side of the point.
bool is_decimal(std::string_view text) {
  std::size_t pos = 0;
  // Moves pos past a run of digits and returns its length, so the caller can tell a missing run
  // from one that is there.
  auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos - start;
  };
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  std::size_t mantissa = digits();
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    mantissa += digits();
  }
  // The digits on both sides of the point are added up, so "5." and ".5" pass while "." and "+"
  // don't.
  if (mantissa == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (digits() == 0) return false;
  }
  // The whole text has to be used up. "20 MB", "0x14" and "inf" fail here, though strtod would
  // read a number from each.
  return pos == text.size();
}

karvo::Result<double> size_limit_mb(const Json& connection) {
  // find gives end() for a connection that isn't an object.
  const auto found = connection.find("max_attachment_mb");
  // A missing key and an explicit null both mean the default, so null doesn't switch the limit
  // off.
  if (found == connection.end() || found->is_null()) return kDefaultLimitMb;
  // Taken as it is, with no lower bound: a limit of 0 lets only empty files through.
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) {
    return karvo::fail(fmt::format("`max_attachment_mb` must be a number, got {}",
                                   karvo_protocol::msg::dump_compact(*found)));
  }
  const std::string& text = found->get_ref<const std::string&>();
  // NAN stands for malformed text, so the one check below covers it together with overflow:
  // "1e999" has the right form but becomes infinity and is refused as well.
  const double limit = is_decimal(text) ? std::strtod(text.c_str(), nullptr) : NAN;
  if (!std::isfinite(limit)) {
    return karvo::fail(fmt::format("`max_attachment_mb` must be a number, got {}",
                                   karvo_protocol::options::show(text)));
  }
  return limit;
}

}  // namespace

std::string_view content_type(std::string_view name) {
  // Only the part after the last dot counts: "report.csv.gz" is judged by "gz" and gets the
  // general binary type, as does a name that ends in a dot.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    // Lowers ASCII letters only, without the locale, so "REPORT.CSV" matches "csv" on every
    // system.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "csv") return "text/csv";
  if (extension == "txt" || extension == "dat" || extension == "tsv") return "text/plain";
  if (extension == "json") return "application/json";
  if (extension == "xlsx") {
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  }
  if (extension == "parquet") return "application/vnd.apache.parquet";
  return "application/octet-stream";
}

// Goes from cheap checks to costly ones: recipients, attachment name, limit and sizes come first,
// and only then are the files read into memory.
karvo::Result<Plan> Plan::create(const karvo_protocol::plugin::Delivery& delivery) {
  auto recipients = resolve_recipients(delivery.connection, delivery.options);
  if (!recipients) return karvo::fail(std::move(recipients).error());
  auto attachment_name = option_str(delivery.options, "attachment_name");
  if (!attachment_name) return karvo::fail(std::move(attachment_name).error());
  // The outer result tells whether the option was well formed, the inner optional whether it was
  // given. One name can't serve two files, so this is refused rather than repeated.
  if (*attachment_name && delivery.files.size() >= 2) {
    return karvo::fail(fmt::format("`attachment_name` needs a single file, but this output has {}",
                                   delivery.files.size()));
  }
  auto limit = size_limit_mb(delivery.connection);
  if (!limit) return karvo::fail(std::move(limit).error());

  std::uintmax_t total_bytes = 0;
  std::vector<std::string> names;
  for (const auto& file : delivery.files) {
    std::error_code error;
    // On failure file_size returns the largest possible value and the sum is meaningless; the
    // error check right below returns before anything uses it.
    total_bytes += fs::file_size(file.local_path, error);
    if (error) {
      return karvo::fail(fmt::format("can't read {}: {}", file.local_path, error.message()));
    }
    // A name taken from the path is made valid UTF-8 first, because it goes into the header
    // parameter, the subject and the body text. Names are added in file order, which the reading
    // loop relies on.
    names.push_back(attachment_name->value_or(
        karvo_text::lossy_utf8(fs::path(file.local_path).filename().string())));
  }
  const double total_mb = static_cast<double>(total_bytes) / kBytesPerMb;
  // A total equal to the limit passes: with the default of 20, exactly 20971520 bytes are still
  // sent and one byte more is refused.
  if (*limit < total_mb) {
    return karvo::fail(
        fmt::format("attachments total {:.1f} MB, over the {} MB limit (`max_attachment_mb`); "
                    "nothing was sent \u2014 deliver the "
                    "file somewhere else and send a link instead, or raise the limit if your mail "
                    "server allows it",
                    total_mb, karvo_protocol::options::number(*limit)));
  }

  Plan plan{std::move(*recipients), {}, {}, {}};
  for (std::size_t i = 0; i < delivery.files.size(); ++i) {
    auto bytes = karvo::read_file(delivery.files[i].local_path);
    if (!bytes) {
      return karvo::fail(
          fmt::format("can't read {}: {}", delivery.files[i].local_path, bytes.error()));
    }
    // names and delivery.files run in parallel, one entry per file, so the same index fits both.
    plan.attachments.push_back({names[i], std::move(*bytes)});
  }
  // Read after the files, but still ahead of the send: a subject or body of the wrong type fails
  // the delivery with nothing sent.
  auto subject = option_str(delivery.options, "subject");
  if (!subject) return karvo::fail(std::move(subject).error());
  auto body = option_str(delivery.options, "body");
  if (!body) return karvo::fail(std::move(body).error());
  // The default lists the attachment names, as in "Report: a.csv, b.csv". It replaces only an
  // absent or null subject; an empty string given on purpose stays empty, and the same goes for
  // the body.
  plan.subject = subject->value_or(fmt::format("Report: {}", fmt::join(names, ", ")));
  plan.body = body->value_or(fmt::format("Attached: {}\n", fmt::join(names, ", ")));
  return plan;
}

}  // namespace karvo_email
