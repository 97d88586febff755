// Reading goes through ZipArchive, so the per-part cap that stops a zip bomb
// holds here too. An encrypted workbook is an OLE compound file, not a zip:
// its signature gets a message of its own, since libzip only says "not a zip".
#include "karvo-workbook/package.h"

#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

#include "karvo-workbook/zip_archive.h"

namespace karvo_workbook {
namespace {

constexpr std::size_t kFastCompressionBytes = 1024 * 1024;
constexpr std::array<unsigned char, 8> kCompoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool is_compound_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, kCompoundFileSignature.size()> head{};
  if (!in.read(head.data(), head.size())) return false;
  return std::equal(head.begin(), head.end(), kCompoundFileSignature.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string archive_error(zip_t* archive) { return zip_strerror(archive); }

}  // namespace

karvo::Result<Package> Package::read(const std::filesystem::path& file, std::uint64_t max_bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    if (error || !std::filesystem::exists(file, error)) return karvo::fail("the file doesn't exist");
    return karvo::fail("it isn't a regular file");
  }
  if (is_compound_file(file)) {
    return karvo::fail(
        "the workbook is encrypted or in the old binary format; save it as an unprotected .xlsx workbook");
  }
  auto zip = ZipArchive::open(file);
  if (!zip) return karvo::fail("it isn't an XLSX workbook (not a zip archive)");
  Package package;
  std::uint64_t total = 0;
  for (std::string& name : zip->names()) {
    if (name.ends_with('/')) {
      package.parts_.push_back({std::move(name), {}});
      continue;
    }
    auto bytes = zip->read(name);
    if (!bytes) return karvo::fail(std::move(bytes.error()));
    total += bytes->size();
    if (total > max_bytes) {
      return karvo::fail(fmt::format("the workbook is larger than {} bytes uncompressed", max_bytes));
    }
    package.parts_.push_back({std::move(name), std::move(*bytes)});
  }
  return package;
}

const PackagePart* Package::find(const std::string& name) const {
  for (const PackagePart& part : parts_) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

void Package::put(const std::string& name, std::string bytes) {
  for (PackagePart& part : parts_) {
    if (part.name == name) {
      part.bytes = std::move(bytes);
      return;
    }
  }
  parts_.push_back({name, std::move(bytes)});
}

void Package::remove(const std::string& name) {
  std::erase_if(parts_, [&](const PackagePart& part) { return part.name == name; });
}

karvo::Result<void> Package::save(const std::filesystem::path& file) const {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) {
    zip_error_t zip_error;
    zip_error_init_with_code(&zip_error, code);
    std::string text = zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    return karvo::fail(text);
  }
  for (const PackagePart& part : parts_) {
    if (part.name.ends_with('/')) {
      if (zip_dir_add(archive.get(), part.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        return karvo::fail(archive_error(archive.get()));
      }
      continue;
    }
    // The buffer stays ours and alive until zip_close below.
    zip_source_t* source = zip_source_buffer(archive.get(), part.bytes.data(), part.bytes.size(), 0);
    if (source == nullptr) return karvo::fail(archive_error(archive.get()));
    const zip_int64_t index = zip_file_add(archive.get(), part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return karvo::fail(archive_error(archive.get()));
    }
    // A filled sheet runs to hundreds of megabytes of XML: the fastest level
    // takes a third of the time of the default for a few percent more bytes.
    const zip_uint32_t level = part.bytes.size() > kFastCompressionBytes ? 1 : 0;
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, level);
  }
  if (zip_close(archive.get()) < 0) return karvo::fail(archive_error(archive.get()));
  archive.release();
  return {};
}

}  // namespace karvo_workbook
