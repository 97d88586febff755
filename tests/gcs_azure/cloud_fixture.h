// What the gcs and azure_blob tests share: a temporary folder, the loopback
// cloud stand-in (cloud_mock.py) started on it, an RSA key made by openssl
// for it, and plain HTTP reads of what the stand-in recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "mock_server.h"

namespace karvo::test {

class CloudFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  std::filesystem::path path(const std::string& name) const { return dir_->path() / name; }
  /// Writes a file into the temporary folder and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  /// A file of `size` bytes whose content shows where each byte belongs.
  std::string write_sized(const std::string& name, std::size_t size) const;
  std::string base() const { return mock_->base(); }
  std::string other_base() const { return mock_->other_base(); }
  /// GET or POST on the stand-in; the body of its answer.
  std::string call(const std::string& method, const std::string& target, const std::string& body = "") const;
  /// The requests recorded so far.
  nlohmann::json log() const { return nlohmann::json::parse(call("GET", "/_log")); }
  /// The bytes stored under `name`, or nothing.
  std::optional<std::string> object(const std::string& name) const;
  /// The PEM private key the stand-in's public.pem belongs to.
  const std::string& private_key() const { return private_key_; }

  std::optional<karvo::TempDir> dir_;
  std::unique_ptr<MockServer> mock_;
  std::string private_key_;
};

}  // namespace karvo::test
