// Fuzzes statement splitting and secret masking on any bytes: no crash, and
// the invariants callers lean on hold. A statement split again on its own is
// that one statement, since it was cut at a top-level semicolon; masking
// leaves none of the secrets visible.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "karvo-core/secrets/secrets.h"
#include "karvo-core/sqlsplit/sqlsplit.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void check_split(std::string_view sql) {
  namespace sqlsplit = karvo_core::sqlsplit;
  const auto feeds = static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '\n'));
  std::size_t previous_line = 1;
  for (const sqlsplit::Statement& statement : sqlsplit::split(sql)) {
    check(!statement.text.empty() && sql.find(statement.text) != std::string_view::npos);
    check(statement.line >= previous_line && statement.line <= feeds + 1);
    check(!sqlsplit::strip_leading_comments(statement.text).empty());
    const auto again = sqlsplit::split(statement.text);
    check(again.size() == 1 && again[0].text == statement.text && again[0].line == 1);
    previous_line = statement.line;
  }
  const std::string_view rest = sqlsplit::strip_leading_comments(sql);
  check(rest.data() + rest.size() == sql.data() + sql.size());
  (void)sqlsplit::classify(sql);
}

void check_mask(std::string_view text) {
  // No asterisks in the secrets, so a replacement can't form a secret anew.
  const karvo_core::secrets::SecretList secrets = {"select", "from", "$$;'"};
  const std::string masked = karvo_core::secrets::mask_with(text, secrets).str();
  for (const std::string& secret : secrets) check(masked.find(secret) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_split(input);
  check_mask(input);
  return 0;
}
