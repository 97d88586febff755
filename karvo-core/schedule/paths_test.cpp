/*
 * Runs template_path_renderer() on one binding under one schedule to check which values reach the
 * destination paths and what a failing template does.
 */
#include <gtest/gtest.h>

#include "karvo-core/schedule/schedule.h"

namespace karvo_core::schedule {
namespace {

using project::Binding;
using project::Project;
using project::Report;
using project::ScheduleEntry;

TEST(ScheduleTemplatePathRenderer, RendersUnderEachSchedule) {
  Project project;
  project.name = "demo";
  Report report;
  report.name = "sales";
  report.file = "reports/sales.yml";
  Binding binding;
  binding.set = "eu";
  binding.vars = {{"x", "base"}};
  binding.output.destinations = {
      {"sftp", "out/{{ run.schedule }}/{{ var('x') }}.csv", nlohmann::ordered_json::object()},
      {"slack", std::nullopt, nlohmann::ordered_json::object()},
      {"s3", "{{ run.report }}-{{ run.set }}-{{ run.date.yyyymmdd }}.csv", nlohmann::ordered_json::object()},
  };
  ScheduleEntry entry;
  entry.name = "nightly";
  // Same key as in the binding's vars, so the path shows that the schedule's value wins.
  entry.vars = {{"x", "override"}};
  const auto render = template_path_renderer(dates::Instant{});
  const auto paths = render(project, report, binding, entry);
  ASSERT_TRUE(paths);
  // The slack destination has no path and adds no element; the date is the renderer's fixed day.
  EXPECT_EQ(*paths, (std::vector<std::string>{"out/nightly/override.csv", "sales-eu-20260101.csv"}));

  // One failing path drops the whole result, although the s3 template is unchanged.
  binding.output.destinations[0].path = "out/{{ var('missing') }}.csv";
  EXPECT_EQ(render(project, report, binding, entry), std::nullopt);
}

}  // namespace
}  // namespace karvo_core::schedule
