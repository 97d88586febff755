// A private certificate authority for TLS tests, made once per test program
// with openssl in a temp folder: "ca" and three server certificates, each a
// <name>.pem with its <name>.key: "ip" (signed by ca, for 127.0.0.1), "other"
// (signed by ca, for other.example only) and "self" (self-signed, 127.0.0.1).
#pragma once

#include <filesystem>
#include <string>

namespace karvo::test {

class Certificates {
 public:
  static const Certificates& get();
  std::filesystem::path path(const std::string& file) const;
  /// What openssl said when a certificate couldn't be made; empty when all were.
  const std::string& error() const { return error_; }

 private:
  Certificates();

  std::filesystem::path dir_;
  std::string error_;
};

}  // namespace karvo::test
