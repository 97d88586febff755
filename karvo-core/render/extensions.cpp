// The one place where the date and lookup modules register their template
// functions, filters and objects in a Renderer's environment.
#include "karvo-core/dates/template_functions.h"
#include "karvo-core/dates/template_values.h"
#include "karvo-core/render/functions.h"

namespace karvo_core::render::detail {

void register_extensions(karvo_jinja::Environment& env, const RenderSettings& settings,
                         const std::shared_ptr<Lookups>& lookups) {
  dates::register_functions(env, settings.run.calendar, settings.run.date);
  // `lookup()` and `ref()` are registered by the Renderer itself over this
  // state; nothing of the lookup module needs registering beyond them.
  (void)lookups;
}

karvo_jinja::Value date_value(const dates::Date& date) { return dates::to_value(date); }

karvo_jinja::Value datetime_value(const dates::DateTime& date_time) {
  return dates::to_value(date_time);
}

}  // namespace karvo_core::render::detail
