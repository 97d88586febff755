// What templates learn about the run they belong to (`RunContext`, behind the
// `run` global) and the seam through which they read connection profiles
// (`Connections`, behind `target` and `profile()`). The run engine fills the
// context and implements the seam; a `Connection` names its secret fields,
// which templates can never read.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"

namespace karvo_core::render {

struct RunContext {
  std::string report;
  /// Absent for a report without Sets.
  std::optional<std::string> set;
  /// The target name of the source profile.
  std::string target;
  std::string profile;
  /// The source plugin's name.
  std::string source_type;
  /// Set when `run --schedule` chose the run.
  std::optional<std::string> schedule;
  dates::PlainDate date;
  /// The instant the whole Binding treats as the current time.
  dates::Instant now;
  dates::Calendar calendar;
};

/// A profile resolved at its chosen target, with rendered field values.
struct Connection {
  std::string profile;
  std::string target;
  /// The plugin type of the target.
  std::string kind;
  /// An object, in the order of profiles.yml.
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  /// Names of the fields templates must not read.
  std::vector<std::string> secrets;
};

class Connections {
 public:
  virtual ~Connections() = default;
  /// The Binding's source profile at its chosen target.
  virtual karvo::Result<Connection> source() = 0;
  /// `role` is "source" or "destination" when given; it picks the profiles.yml section.
  virtual karvo::Result<Connection> profile(const std::string& name,
                                            const std::optional<std::string>& role) = 0;
};

}  // namespace karvo_core::render
