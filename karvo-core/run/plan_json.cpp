// The JSON form of Binding plans, as `validate --json` prints them: every key
// always present, in a fixed order.
#include "karvo-core/run/run.h"

namespace karvo_core::run {
namespace {

using Json = nlohmann::ordered_json;

// Both arms are spelled Json because a string and nullptr share no common type for the conditional
// operator.
Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// An ordered_json keeps insertion order, so moving an assignment here moves the key in the printed
// plan. Without a value, kind, target and path become null and the keys stay.
Json to_json(const PlannedDestination& destination) {
  Json json = Json::object();
  json["profile"] = destination.profile;
  json["kind"] = or_null(destination.kind);
  json["target"] = or_null(destination.target);
  json["path"] = or_null(destination.path);
  json["delivers"] = destination.delivers;
  return json;
}

Json to_json(const BindingPlan& plan) {
  Json destinations = Json::array();
  // Picks the PlannedDestination overload above, so each array element has the same five keys.
  for (const auto& destination : plan.destinations) destinations.push_back(to_json(destination));
  Json json = Json::object();
  json["report"] = plan.report;
  json["set"] = or_null(plan.set);
  json["compiled"] = plan.compiled;
  json["profile"] = plan.profile;
  json["source_type"] = plan.source_type;
  json["target"] = plan.target;
  json["format"] = plan.format;
  json["output"] = plan.output;
  json["destinations"] = std::move(destinations);
  json["schedules"] = plan.schedules;
  return json;
}

// No plans give an empty array, not null.
Json to_json(const std::vector<BindingPlan>& plans) {
  Json json = Json::array();
  for (const auto& plan : plans) json.push_back(to_json(plan));
  return json;
}

}  // namespace karvo_core::run
