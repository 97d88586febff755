/*
 * Gives each test a new folder, an RSA key pair and a running mock server, and lets it write files
 * and talk to that server over plain HTTP. The helpers dereference the folder and the server, so
 * they work only once SetUp has filled both. A failed exchange in call marks the test as failed,
 * while object turns it into nullopt for the caller to judge.
 */
#include "cloud_fixture.h"

#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-base/read_file.h"
#include "karvo-http/client.h"
#include "karvo-protocol/util/percent_encode.h"
#include "tests/support/paths.h"

namespace karvo::test {

void CloudFixture::SetUp() {
  auto dir = karvo::TempDir::create("karvo-cloud-");
  ASSERT_TRUE(dir);
  dir_.emplace(std::move(*dir));
  const auto made = run_command(fmt::format(
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out {0}/private.pem 2>/dev/null && "
      "openssl pkey -in {0}/private.pem -pubout -out {0}/public.pem 2>/dev/null",
      dir_->path().string()));
  ASSERT_EQ(made.status, 0);
  auto key = karvo::read_file(path("private.pem"));
  ASSERT_TRUE(key);
  private_key_ = *key;
  // The server is handed only the folder, so the key pair is put there before it starts.
  mock_ = std::make_unique<MockServer>(dir_->path());
  ASSERT_TRUE(mock_->started());
}

std::string CloudFixture::write(const std::string& name, const std::string& bytes) const {
  EXPECT_TRUE(karvo::write_file_atomically(path(name), bytes));
  return path(name).string();
}

std::string CloudFixture::write_sized(const std::string& name, std::size_t size) const {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return write(name, bytes);
}

std::string CloudFixture::call(const std::string& method, const std::string& target, const std::string& body) const {
  auto handle = karvo_http::Handle::create({});
  // ASSERT_ macros need a function returning void, so the failure is recorded here and the next
  // line leaves by hand.
  EXPECT_TRUE(handle);
  if (!handle) return {};
  karvo_http::Request request;
  request.method = method;
  request.url = base() + target;
  request.body = body;
  auto reply = karvo_http::perform(*handle, request);
  EXPECT_TRUE(reply) << (reply ? "" : reply.error());
  return reply ? reply->body : std::string();
}

std::optional<std::string> CloudFixture::object(const std::string& name) const {
  auto handle = karvo_http::Handle::create({});
  if (!handle) return std::nullopt;
  karvo_http::Request request;
  // Object names may hold spaces and non-ASCII bytes, which can't stand raw in a URL.
  request.url = base() + "/_object/" + karvo_protocol::util::percent_encode(name, true);
  auto reply = karvo_http::perform(*handle, request);
  if (!reply || reply->status != 200) return std::nullopt;
  return reply->body;
}

}  // namespace karvo::test
