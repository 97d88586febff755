// S3 upload of one local file to the resolved bucket and key: one signed PUT
// when the file fits the 8 MiB buffer, else a multipart upload with up to 8
// parts in flight, aborted when any part or the completion fails. Credentials
// come from the target's keys or the AWS credential chain, looked up once
// before the file is opened. Memory stays bounded by the buffer and the parts
// in flight, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "karvo-base/result.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

/// Fails with the complete error text of the delivery.
karvo::Result<void> s3_upload(const S3Target& target, const std::string& local_path, const Context& context);

struct PartPlan {
  std::size_t part_bytes = 0;
  std::size_t parts_in_flight = 0;
};

/// 8 MiB parts, 8 in flight; a file that would need more than S3's 10,000
/// parts gets parts large enough (whole MiB) and fewer in flight, so memory
/// stays as it was.
PartPlan plan_parts(std::uint64_t file_bytes);

}  // namespace karvo_plugin_object_store
