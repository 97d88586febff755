// One STOR: the data connection (passive or active, under TLS when the
// control connection is), the file streamed from an open local file, and the
// server's verdict. A failure says whether the server had begun the transfer,
// which decides whether anything at the destination may need removing.
#pragma once

#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "plugins/ftp/connection.h"

namespace karvo_plugin_ftp {

struct StoreFailure {
  enum class Stage {
    /// The data connection couldn't be set up; STOR was never sent.
    Setup,
    /// The server refused STOR before the transfer began: the old file is untouched.
    Refused,
    /// The server had begun the transfer: the file may exist in part.
    Started,
  };
  Stage stage = Stage::Setup;
  std::string error;
};

struct DataTls {
  ssl_ctx_st* context = nullptr;
  std::string host;
};

karvo::Result<void, StoreFailure> store(Control& control, const Limits& limits, bool passive,
                                        const std::optional<DataTls>& tls, int local_fd, const std::string& name);

}  // namespace karvo_plugin_ftp
