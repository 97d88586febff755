// Reading stops one byte past the cap, so a part whose header understates its
// size can't make us inflate more than the cap allows.
#include "karvo-workbook/zip_archive.h"

#include <fmt/format.h>

#include <array>

namespace karvo_workbook {
namespace {

// The most one zip_fread can return, and so how far `bytes` can pass kMaxPartBytes before the
// check in `read` sees it.
constexpr std::size_t kChunkBytes = 64 * 1024;

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// libzip owns the message inside `error`, so it is copied into `text` before zip_error_fini
// releases it.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

karvo::Result<ZipArchive> ZipArchive::open(const std::filesystem::path& file) {
  int code = 0;
  // With no archive to ask on failure, the reason comes back through `code`. On success the
  // ZipArchive takes ownership of the handle.
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    return karvo::fail(fmt::format("cannot open `{}` as an XLSX workbook: {}", file.string(),
                                   zip_error_text(code)));
  }
  return ZipArchive(archive);
}

bool ZipArchive::has(const std::string& part) const {
  // The result is an index, so 0 is a hit on the first entry and a negative value means the part
  // is missing.
  return zip_name_locate(archive_.get(), part.c_str(), 0) >= 0;
}

std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0);
    // A name that can't be fetched is skipped, since a string can't be built from null; the list
    // may then be shorter than `count`.
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

karvo::Result<std::string> ZipArchive::read(const std::string& part) const {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen(archive_.get(), part.c_str(), 0));
  if (!file) {
    return karvo::fail(fmt::format("the workbook has no readable part `{}`: {}", part,
                                   zip_strerror(archive_.get())));
  }
  std::string bytes;
  std::array<char, kChunkBytes> chunk{};
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
    if (got < 0) {
      return karvo::fail(fmt::format("cannot read part `{}` of the workbook: {}", part,
                                     zip_file_strerror(file.get())));
    }
    // Zero marks the end of the part and is the sole successful way out, so an empty part gives an
    // empty string.
    if (got == 0) return bytes;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    // A part of exactly 134217728 bytes passes and one byte more is refused. Testing the bytes
    // received keeps the limit independent of the header's size.
    if (bytes.size() > kMaxPartBytes) {
      return karvo::fail(fmt::format(
          "part `{}` of the workbook is larger than {} bytes uncompressed", part, kMaxPartBytes));
    }
  }
}

}  // namespace karvo_workbook
