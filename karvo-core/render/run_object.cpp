// The `run` global, the `target` global and `profile()`: what a template may
// read about its run and its connection profiles. Secret fields come back as
// error values, so using one fails the render wherever it is used.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "karvo-core/dates/strftime.h"
#include "karvo-core/render/functions.h"
#include "karvo-core/values/values.h"

namespace karvo_core::render::detail {

namespace jinja = karvo_jinja;
using jinja::Value;

namespace {

// An unset text becomes none and not undefined, so a template can test `run.set is none`.
Value optional_text(const std::optional<std::string>& text) {
  if (!text) return jinja::None{};
  return Value(*text);
}

// Attribute and item lookups return a plain Value and have no Result to fail through. Wrapping the
// error in a value lets them fail the render all the same.
Value error_value(jinja::ErrorKind kind, std::string detail) {
  return Value::from_error(jinja::Error::make(kind, std::move(detail)));
}

// Holds its own copy of the run's context. One object serves the whole environment, so `run.now`
// is the same instant in all renders made from it.
class Run : public jinja::Object {
 public:
  explicit Run(RunContext run) : run_(std::move(run)) {}

  std::string type_name() const override { return "Run"; }
  jinja::ObjectShape shape() const override { return jinja::ObjectShape::Map; }
  Value attribute(std::string_view name) const override {
    if (name == "report") return Value(run_.report);
    if (name == "set") return optional_text(run_.set);
    if (name == "target") return Value(run_.target);
    if (name == "profile") return Value(run_.profile);
    if (name == "source_type") return Value(run_.source_type);
    if (name == "schedule") return optional_text(run_.schedule);
    if (name == "timezone") return Value(run_.calendar.tz.name());
    if (name == "date") return date_value(dates::Date(run_.date, run_.calendar));
    if (name == "now") {
      // The stored instant is shown in the calendar's time zone: 12:30 UTC on 2024-03-01 reads as
      // 13:30+01:00 for Europe/Berlin.
      return datetime_value(
          dates::DateTime(dates::ZonedTime{run_.now, run_.calendar.tz}, run_.calendar));
    }
    // An unknown name is only undefined here, so `run.nope is defined` is false. The connection
    // objects below answer an unknown field with an error instead.
    return jinja::Undefined{std::string(name)};
  }
  jinja::Result<Value> call_method(std::string_view name, const jinja::Args& args) const override {
    // `date_format` is the one method handled here; other names go to the base class.
    if (name != "date_format") return Object::call_method(name, args);
    if (args.positional.empty() || !args.positional[0].is_string()) {
      return jinja::fail(jinja::ErrorKind::InvalidOperation,
                         "`run.date_format()` takes a strftime format string");
    }
    // Formats the run's date, which has no time of day, so a format such as `%H` comes back as an
    // error and its text is passed on.
    auto text = dates::format_run_date(run_.date, *args.positional[0].as_string());
    if (!text) return jinja::fail(jinja::ErrorKind::InvalidOperation, text.error());
    return Value(std::move(*text));
  }
  // Printing `run` itself gives a fixed text and none of the context's values.
  jinja::Result<std::string> display() const override { return std::string("Run(...)"); }

 private:
  RunContext run_;
};

/// A field of a resolved profile, or the error value that stands for it.
Value connection_field(const Connection& connection, const Value& key) {
  const std::string* name = key.as_string();
  // A key that isn't a string, such as a number in brackets, matches no field and is undefined.
  if (name == nullptr) return jinja::Undefined{};
  // These three names are answered before `fields` is looked at. A profile with target `dev` and a
  // field `name` set to "x" therefore gives "dev" for `target.name`.
  if (*name == "name") return Value(connection.target);
  if (*name == "type") return Value(connection.kind);
  if (*name == "profile") return Value(connection.profile);
  // This check has to stay ahead of the field lookup, or the value would be returned. It also
  // fires for a secret name that has no entry in `fields`, so the answer doesn't depend on whether
  // one is set. The message holds the field's name but not its value.
  for (const auto& secret : connection.secrets) {
    if (secret == *name) {
      return error_value(
          jinja::ErrorKind::InvalidOperation,
          fmt::format(
              "`{}` of profile `{}` holds a secret, so templates can't read it (it would end "
              "up in compiled SQL and logs)",
              *name, connection.profile));
    }
  }
  if (connection.fields.is_object() && connection.fields.contains(*name)) {
    return values::from_json(connection.fields.at(*name));
  }
  // Collects the names to suggest, in the order of `fields`, without the secret ones. Fields host,
  // port, password and name with `password` secret give "host, port, name".
  std::vector<std::string> readable;
  for (auto it = connection.fields.begin(); it != connection.fields.end(); ++it) {
    bool secret = std::find(connection.secrets.begin(), connection.secrets.end(), it.key()) !=
                  connection.secrets.end();
    if (!secret) readable.push_back(it.key());
  }
  // An error value and not undefined, so a mistyped field name stops the render and lists the
  // names that would work.
  return error_value(
      jinja::ErrorKind::UndefinedValue,
      fmt::format("profile `{}` (target `{}`) has no field `{}`; it has: {}", connection.profile,
                  connection.target, *name, fmt::join(readable, ", ")));
}

// A profile that has already been resolved, as returned by `profile()`. It owns its copy of the
// connection, and printing it gives the target's name.
class ConnectionValue : public jinja::Object {
 public:
  explicit ConnectionValue(Connection connection) : connection_(std::move(connection)) {}

  std::string type_name() const override { return "ConnectionValue"; }
  jinja::ObjectShape shape() const override { return jinja::ObjectShape::Map; }
  Value attribute(std::string_view name) const override {
    return connection_field(connection_, Value(name));
  }
  Value item(const Value& key) const override { return connection_field(connection_, key); }
  jinja::Result<std::string> display() const override { return connection_.target; }

 private:
  Connection connection_;
};

// The `target` global. It is registered without asking for the source profile, so a template that
// doesn't touch it still renders when no source profile resolves.
class LazyTarget : public jinja::Object {
 public:
  explicit LazyTarget(std::shared_ptr<Connections> connections)
      : connections_(std::move(connections)) {}

  std::string type_name() const override { return "target"; }
  jinja::ObjectShape shape() const override { return jinja::ObjectShape::Map; }
  Value attribute(std::string_view name) const override { return item(Value(name)); }
  Value item(const Value& key) const override {
    const auto& source = resolved();
    // A failed lookup becomes an error value here, while `display()` can return the failure
    // directly because it has a Result.
    if (!source)
      return error_value(jinja::ErrorKind::InvalidOperation,
                         fmt::format("`target`: {}", source.error()));
    return connection_field(*source, key);
  }
  jinja::Result<std::string> display() const override {
    const auto& source = resolved();
    if (!source) {
      return jinja::fail(jinja::ErrorKind::WriteFailure,
                         fmt::format("`target`: {}", source.error()));
    }
    return source->target;
  }

 private:
  /// Asks for the source profile once, whatever the answer, and keeps it.
  const karvo::Result<Connection>& resolved() const {
    // A failure is stored just like a success, so later uses repeat the same answer without asking
    // again. `call_once` also makes parallel renders wait for the first lookup, and `source_`
    // isn't changed afterwards, which is why it can be read without a lock and handed out by
    // reference.
    std::call_once(once_, [this] { source_.emplace(connections_->source()); });
    return *source_;
  }

  std::shared_ptr<Connections> connections_;
  // Mutable because the lookup is started from const methods.
  mutable std::once_flag once_;
  mutable std::optional<karvo::Result<Connection>> source_;
};

}  // namespace

void register_run(jinja::Environment& env, const RunContext& run) {
  env.add_global("run", Value(std::shared_ptr<jinja::Object>(std::make_shared<Run>(run))));
}

void register_connections(jinja::Environment& env, std::shared_ptr<Connections> connections) {
  env.add_global("target",
                 Value(std::shared_ptr<jinja::Object>(std::make_shared<LazyTarget>(connections))));
  // Shares the `connections` object with `target`, but asks it again on each call and keeps
  // nothing.
  env.add_function("profile", [connections](const jinja::Args& args) -> jinja::Result<Value> {
    std::optional<std::string> role;
    // Keywords are checked before the positional count, so `profile(name='x')` is reported as an
    // unexpected keyword and not as a missing name.
    for (const auto& [key, value] : args.keyword) {
      if (key != "role") {
        return jinja::fail(jinja::ErrorKind::TooManyArguments,
                           fmt::format("`profile` got an unexpected keyword argument `{}`", key));
      }
      // `role=none` means the same as leaving the role out.
      if (value.is_none()) continue;
      if (!value.is_string()) {
        return jinja::fail(
            jinja::ErrorKind::InvalidOperation,
            fmt::format("`role` of `profile` must be a string, not {}", value.kind_name()));
      }
      role = *value.as_string();
    }
    if (args.positional.size() != 1) {
      return jinja::fail(args.positional.empty() ? jinja::ErrorKind::MissingArgument
                                                 : jinja::ErrorKind::TooManyArguments,
                         "`profile` takes one profile name");
    }
    auto name = jinja::to_display(args.positional[0]);
    if (!name) return karvo::unexpected(name.error());
    // A wrong role is turned down here and doesn't reach `Connections`, which sees "source",
    // "destination" or no role.
    if (role && *role != "source" && *role != "destination") {
      return jinja::fail(
          jinja::ErrorKind::InvalidOperation,
          fmt::format("`profile('{}', role='{}')`: role must be 'source' or 'destination'", *name,
                      *role));
    }
    auto connection = connections->profile(*name, role);
    if (!connection) {
      // Puts the call in front of the message, so the reader can tell which profile lookup failed.
      return jinja::fail(jinja::ErrorKind::InvalidOperation,
                         fmt::format("`profile('{}')`: {}", *name, connection.error()));
    }
    return Value(
        std::shared_ptr<jinja::Object>(std::make_shared<ConnectionValue>(std::move(*connection))));
  });
}

}  // namespace karvo_core::render::detail
