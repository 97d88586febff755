// Connection views as templates see them: choosing a profile and target,
// which fields are secret (declared by the plugin, else guessed by name), the
// built-in local destination, and the rendering of connection values and of
// destination settings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/run/connections.h"
#include "tests/run_output/output_fixture.h"

namespace karvo_core::run::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using profiles::Role;

// Builds settings with `main` as the source profile, reading profiles, plugins and root from the
// fixture. The tests change the project first and call this afterwards, so the settings describe
// the changed project.
ConnectionSettings settings_for(const OutputProject& test, std::optional<std::string> target = std::nullopt) {
  ConnectionSettings settings{test.project.profiles, "main", std::move(target), test.project.root,
                              test.project.plugins,  {},     PluginPlaces{}};
  // Replaces the process environment, so results don't depend on the machine. `HOST` is plain
  // text, `BAD` is a lone 0xff byte, which isn't valid UTF-8, and any other name counts as unset.
  settings.environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOST") return "db.example";
    if (name == "BAD") return std::string("\xff");
    return std::nullopt;
  };
  return settings;
}

// Success gives an empty string, so comparing with an expected message also fails when the call
// unexpectedly succeeds.
std::string error_of(const karvo::Result<render::Connection>& result) { return result ? "" : result.error(); }

TEST(ProfileConnections, UsesTheSecretsThePluginDeclaresAndRemembersThem) {
  OutputProject test;
  test.project.profiles.destinations["bucket"].targets["dev"].options["region"] = "{{ env_var('HOST') }}";
  test.project.profiles.destinations["bucket"].targets["dev"].options["note"] = "KARVO_SECRET_X";
  ConnectionSettings settings = settings_for(test);
  // Taken before `settings` is moved from. It reaches the same cache that the connections fill,
  // which lets the test look inside afterwards.
  auto cache = settings.places.described;
  ProfileConnections connections(std::move(settings));
  auto view = connections.profile("bucket", std::nullopt);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->profile, "bucket");
  EXPECT_EQ(view->target, "dev");
  EXPECT_EQ(view->kind, "drop");
  EXPECT_EQ(view->fields.dump(),
            R"({"bucket":"dev-bucket","api_key":"k-123","region":"db.example","note":"KARVO_SECRET_X"})");
  // `note` isn't declared secret by the plugin; it is listed because of its value, the text
  // `KARVO_SECRET_X`. `region`, equally undeclared but with an ordinary value, stays out.
  EXPECT_EQ(view->secrets, (std::vector<std::string>{"note", "api_key"}));
  // The cache keeps just what the plugin declared. `note` is missing here because its secrecy
  // comes from this profile's value, not from the plugin.
  EXPECT_EQ(cache->find(test.project.root, Role::Destination, "drop"),
            std::optional<DescribeCache::Secrets>(std::vector<std::string>{"api_key"}));
  // The source plugin of the fake package declares `password` secret.
  auto source = connections.source();
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->secrets, std::vector<std::string>{"password"});
}

TEST(ProfileConnections, GuessesSecretsByNameWhenThePluginCantBeDescribed) {
  OutputProject test;
  // The guess ignores case and accepts text around the telling word: `API_Key`, `PassWord2` and
  // `my_token` match, while `host` and `user` don't.
  test.project.profiles.destinations["bucket"].targets["dev"].options =
      Json{{"host", "h"}, {"API_Key", "k"}, {"PassWord2", "p"}, {"my_token", "t"}, {"user", "u"}};
  // With no plugins left, nothing can describe `drop`, which forces the guess by name.
  test.project.plugins.clear();
  ConnectionSettings settings = settings_for(test);
  auto cache = settings.places.described;
  ProfileConnections connections(std::move(settings));
  auto view = connections.view(Role::Destination, "bucket");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->secrets, (std::vector<std::string>{"API_Key", "PassWord2", "my_token"}));
  // Remembered as "couldn't be described", so the next view doesn't try again.
  EXPECT_EQ(cache->find(test.project.root, Role::Destination, "drop"),
            std::optional<DescribeCache::Secrets>(std::in_place, std::nullopt));
}

TEST(ProfileConnections, ChoosesProfilesAndTargets) {
  OutputProject test;
  // The same name now exists in both maps, so a lookup by name alone is ambiguous and needs a
  // role.
  test.project.profiles.sources["shared"] = test.project.profiles.sources["main"];
  test.project.profiles.destinations["shared"] = test.project.profiles.destinations["bucket"];
  profiles::Profile dangling;
  // The default target names an entry that isn't in `targets`, so choosing this profile without a
  // target must fail.
  dangling.target = "gone";
  dangling.targets["dev"] = profiles::ProfileTarget{"drop", Json::object()};
  test.project.profiles.destinations["dangling"] = dangling;
  const std::string path = test.project.profiles.path;
  // `expected` is either "profile target kind" or the whole error. With target `qa`, `bucket` has
  // no such entry and falls back to its own default, giving `bucket dev drop`. `local` resolves
  // without being in the profiles, but as a destination and not as a source. A name found nowhere
  // is reported as a missing destination when no role is given.
  const struct {
    const char* name;
    std::string profile;
    std::optional<std::string> role;
    std::optional<std::string> target;
    std::string expected;
  } cases[] = {
      {"both without role", "shared", {}, {}, "`shared` is both a source and a destination profile; say which with "
                                              "`profile('shared', role='source')` or `role='destination'`"},
      {"both as destination", "shared", "destination", {}, "shared dev drop"},
      {"both as source", "shared", "source", {}, "shared dev fake"},
      {"source only", "main", {}, "prod", "main prod fake"},
      {"unknown --target falls back", "bucket", {}, "qa", "bucket dev drop"},
      {"built-in local", "local", "destination", {}, "local default local"},
      {"local without role", "local", {}, {}, "local default local"},
      {"local as source", "local", "source", {}, "no source profile `local` in " + path},
      {"nowhere", "zzz", {}, {}, "no destination profile `zzz` in " + path},
      {"default target missing", "dangling", {}, {}, "profile `dangling` has no `gone` target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileConnections connections(settings_for(test, c.target));
    auto view = connections.profile(c.profile, c.role);
    // Folding both outcomes into one string lets a single comparison catch a wrong choice, a wrong
    // message and an unexpected success or failure.
    EXPECT_EQ(view ? fmt::format("{} {} {}", view->profile, view->target, view->kind) : view.error(), c.expected);
  }
  ConnectionSettings sourceless = settings_for(test);
  // Without a source profile name, `source()` must return an error, not an empty view.
  sourceless.source.reset();
  EXPECT_EQ(error_of(ProfileConnections(std::move(sourceless)).source()),
            "no source profile resolves for this Binding");
  auto local = ProfileConnections(settings_for(test)).profile("local", "destination");
  ASSERT_TRUE(local);
  // The built-in destination has an empty object for its fields, not null, so templates can treat
  // it like any other connection.
  EXPECT_EQ(local->fields, Json::object());
  EXPECT_TRUE(local->secrets.empty());
}

TEST(RenderConnection, RendersEnvVarAndNothingElse) {
  auto lookup = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOST") return "db.example";
    if (name == "BAD") return std::string("\xff");
    return std::nullopt;
  };
  // A value that isn't UTF-8 falls back to the default just as an unset one does. Text holding
  // nothing but a template comment comes back untouched, while a statement is rendered. In nested
  // values the strings are rendered and numbers and nulls keep their type.
  const struct {
    const char* name;
    Json value;
    std::string expected;
  } cases[] = {
      {"set", "{{ env_var('HOST') }}:5432", R"("db.example:5432")"},
      {"default", "{{ env_var('PORT', '5433') }}", R"("5433")"},
      {"invalid UTF-8 counts as unset", "{{ env_var('BAD', 'x') }}", R"("x")"},
      {"unset", "{{ env_var('PORT') }}",
       "profiles.yml: `env_var('PORT')`: environment variable `PORT` is not set and no default is given"},
      {"comment only", "{# not rendered #}", R"("{# not rendered #}")"},
      {"statement", "{% if true %}yes{% endif %}", R"("yes")"},
      {"nested", Json{{"a", Json::array({1, "{{ env_var('HOST') }}"})}, {"b", nullptr}},
       R"({"a":[1,"db.example"],"b":null})"},
      {"no other function", "{{ var('x') }}", "profiles.yml: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is wrapped under `v` because a target's options are an object; this way a plain
    // string and a nested object take the same path.
    auto rendered = render_connection(profiles::ProfileTarget{"drop", Json{{"v", c.value}}}, lookup);
    const std::string text = rendered ? (*rendered)["v"].dump() : rendered.error();
    // Compares just the start, as long as `expected`. The last row can then pin the `profiles.yml:
    // ` prefix and leave the renderer's own wording open.
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
  }
}

TEST(RenderJson, RendersEveryStringWithTheRenderer) {
  OutputProject test;
  render::RenderSettings settings;
  settings.root = test.project.root;
  settings.vars = Json{{"day", "mon"}};
  auto renderer = render::Renderer::create(settings);
  ASSERT_TRUE(renderer) << renderer.error().text();
  // The path labels errors; no such file is written here. Rendering a string gives a string, so
  // `{{ 1 + 1 }}` becomes "2" in quotes, while the number 1.5 passes through unchanged.
  auto rendered = render_json(*renderer, "reports/r.yml", Json{{"plain", "as is"}, {"t", "{{ var('day') }}"},
                                                              {"n", 1.5}, {"l", Json::array({"{{ 1 + 1 }}"})}});
  ASSERT_TRUE(rendered) << rendered.error().text();
  EXPECT_EQ(rendered->dump(), R"({"plain":"as is","t":"mon","n":1.5,"l":["2"]})");
  // A top-level array is accepted too, and one undefined variable fails the whole value instead of
  // returning the part already rendered.
  auto undefined = render_json(*renderer, "reports/r.yml", Json::array({"ok", "{{ missing }}"}));
  ASSERT_FALSE(undefined);
  EXPECT_EQ(undefined.error().file, fs::path("reports/r.yml"));
}

}  // namespace
}  // namespace karvo_core::run::test
