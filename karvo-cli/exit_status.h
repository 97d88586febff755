// The host program's exit statuses: what every command returns and main
// hands to the operating system unchanged.
#pragma once

namespace karvo::exit_status {

inline constexpr int kSuccess = 0;
/// The command ran and failed, or the project has errors.
inline constexpr int kFailure = 1;
/// The command line or a value it names can't be used.
inline constexpr int kUsage = 2;
/// An escaped exception: a bug.
inline constexpr int kInternalError = 101;

}  // namespace karvo::exit_status
