// Implementation details: each source answers with credentials, with nothing
// (not configured here: the next source is asked) or with an error that ends
// the chain, as a broken setup must not fall through to another identity.
// Credentials are kept until five minutes before they expire.
#include "plugins/object_store/aws_chain.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "karvo-base/read_file.h"
#include "karvo-crypto/digest.h"
#include "plugins/object_store/aws_process.h"
#include "plugins/object_store/aws_profiles.h"
#include "plugins/object_store/aws_remote.h"

namespace karvo_plugin_object_store {
namespace {

using Found = karvo::Result<std::optional<AwsCredentials>, AwsError>;

// Keys that expire at 12:00 are handed out until just before 11:55; from 11:55 on, a call looks
// them up again.
constexpr auto kRefreshAhead = std::chrono::minutes(5);
// The chosen profile has depth 0 and each source_profile adds one, so depth 8 still resolves and
// depth 9 is refused.
constexpr int kMaxRoleDepth = 8;

AwsError failure(std::string text, std::vector<std::string> causes = {}) {
  return AwsError{std::move(text), std::move(causes)};
}

/// The error with `text` put in front of it as the outermost layer.
AwsError wrapped(std::string text, AwsError inner) {
  // The old text becomes the first cause and the old causes follow in order: wrapping {"b", {"c"}}
  // in "a" gives {"a", {"b", "c"}}.
  std::vector<std::string> causes{std::move(inner.text)};
  for (auto& cause : inner.causes) causes.push_back(std::move(cause));
  return AwsError{std::move(text), std::move(causes)};
}

// Used where no session name is configured. The milliseconds make names of lookups at different
// times differ.
std::string session_name(const Context& context) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(context.now().time_since_epoch()).count();
  return fmt::format("karvo-{}", millis);
}

// AWS_REGION wins when both variables are set.
std::optional<std::string> environment_region(const Environment& env) {
  if (auto region = env_value(env, "AWS_REGION")) return region;
  return env_value(env, "AWS_DEFAULT_REGION");
}

// No key ID means this source isn't configured and the next one is asked, while a key ID without
// its secret is an error that ends the chain. The credentials carry no expiry, so the provider
// keeps them once found.
Found environment_keys(const Environment& env) {
  auto key_id = env_value(env, "AWS_ACCESS_KEY_ID");
  if (!key_id) return std::nullopt;
  auto secret = env_value(env, "AWS_SECRET_ACCESS_KEY");
  if (!secret) return karvo::unexpected(failure("AWS_ACCESS_KEY_ID is set without AWS_SECRET_ACCESS_KEY"));
  return AwsCredentials{{*key_id, *secret, env_value(env, "AWS_SESSION_TOKEN")}, std::nullopt};
}

// Needs both variables; with just one of them the source counts as not configured. The token file
// is read on each lookup, so a token replaced on disk is picked up when the credentials are
// renewed.
Found environment_web_identity(const Context& context) {
  auto token_file = env_value(context.env, "AWS_WEB_IDENTITY_TOKEN_FILE");
  auto role_arn = env_value(context.env, "AWS_ROLE_ARN");
  if (!token_file || !role_arn) return std::nullopt;
  auto token = karvo::read_file(*token_file);
  if (!token) return karvo::unexpected(failure(fmt::format("can't read the web identity token `{}`", *token_file), {token.error()}));
  RoleRequest role{*role_arn, env_value(context.env, "AWS_ROLE_SESSION_NAME").value_or(session_name(context)),
                   std::nullopt, environment_region(context.env)};
  auto got = sts_web_identity(*token, role, context);
  if (!got) return karvo::unexpected(std::move(got.error()));
  return std::move(*got);
}

// Turns one profile into credentials, calling itself through role_source() for each
// source_profile. It holds references, so the profiles and the context must outlive it, and it
// serves a single lookup because visited names stay recorded.
class ProfileResolver {
 public:
  ProfileResolver(const AwsProfiles& profiles, const Context& context) : profiles_(profiles), context_(context) {}

  /// Credentials of a profile that names some; nothing for one that names none.
  Found resolve(const std::string& name, int depth) {
    // insert() reports false for a name already visited. With `a` sourcing `b` and `b` sourcing
    // `a`, the third call finds `a` in the set and fails instead of recursing forever.
    if (depth > kMaxRoleDepth || !visiting_.insert(name).second) {
      return karvo::unexpected(failure(fmt::format("the source_profile chain of `{}` loops", name)));
    }
    auto found = profiles_.profiles.find(name);
    if (found == profiles_.profiles.end()) return std::nullopt;
    const AwsSettings& settings = found->second;
    // The order matters: a profile can hold role_arn and static keys together, and the keys are
    // then the base for the role, not the answer. Static keys come last and give nothing when
    // there is no key ID, which lets the chain go on.
    if (auto role_arn = aws_setting(settings, "role_arn")) return assumed_role(name, settings, *role_arn, depth);
    if (aws_setting(settings, "sso_session") || aws_setting(settings, "sso_start_url")) return sso(name, settings);
    if (auto command = aws_setting(settings, "credential_process")) return process(*command);
    return static_keys(name, settings);
  }

 private:
  // The environment's region overrides the profile's own.
  std::optional<std::string> region_of(const AwsSettings& settings) const {
    if (auto region = environment_region(context_.env)) return region;
    return aws_setting(settings, "region");
  }

  Found static_keys(const std::string& name, const AwsSettings& settings) {
    auto key_id = aws_setting(settings, "aws_access_key_id");
    if (!key_id) return std::nullopt;
    auto secret = aws_setting(settings, "aws_secret_access_key");
    if (!secret) {
      return karvo::unexpected(failure(fmt::format("the profile `{}` has aws_access_key_id without aws_secret_access_key", name)));
    }
    return AwsCredentials{{*key_id, *secret, aws_setting(settings, "aws_session_token")}, std::nullopt};
  }

  Found process(const std::string& command) {
    auto got = credential_process(command, context_);
    if (!got) return karvo::unexpected(std::move(got.error()));
    return std::move(*got);
  }

  // Trades a base identity for the role's temporary credentials through STS. The base is either a
  // web identity token or another set of keys.
  Found assumed_role(const std::string& name, const AwsSettings& settings, const std::string& role_arn, int depth) {
    RoleRequest role{role_arn, aws_setting(settings, "role_session_name").value_or(session_name(context_)),
                     aws_setting(settings, "external_id"), region_of(settings)};
    // The token itself proves the identity, so this branch needs no base keys and ignores
    // source_profile and credential_source.
    if (auto token_file = aws_setting(settings, "web_identity_token_file")) {
      auto token = karvo::read_file(*token_file);
      if (!token) return karvo::unexpected(failure(fmt::format("can't read the web identity token `{}`", *token_file), {token.error()}));
      auto got = sts_web_identity(*token, role, context_);
      if (!got) return karvo::unexpected(std::move(got.error()));
      return std::move(*got);
    }
    auto base = role_source(name, settings, depth);
    if (!base) return karvo::unexpected(std::move(base.error()));
    // Only the base keys are passed on; the result carries whatever expiry came with the role's
    // credentials.
    auto got = sts_assume_role(base->keys, role, context_);
    if (!got) return karvo::unexpected(wrapped(fmt::format("the profile `{}` could not assume its role", name), std::move(got.error())));
    return std::move(*got);
  }

  // Finds the keys that the role request is made with. Unlike resolve(), it can't answer with
  // nothing: a role without base credentials can't be assumed, so that case becomes an error.
  // source_profile wins over credential_source when both are set.
  karvo::Result<AwsCredentials, AwsError> role_source(const std::string& name, const AwsSettings& settings, int depth) {
    Found base = std::nullopt;
    std::string source_text;
    if (auto source = aws_setting(settings, "source_profile")) {
      source_text = fmt::format("its source_profile `{}`", *source);
      // resolve() gives nothing for an unknown name, which would end in the vaguer "gave no
      // credentials" below, so the missing profile is reported here.
      if (!profiles_.profiles.contains(*source)) {
        return karvo::unexpected(failure(fmt::format("the profile `{}` names a source_profile `{}` that doesn't exist", name, *source)));
      }
      // A profile may be its own source: its keys, then its role.
      base = *source == name ? static_keys(name, settings) : resolve(*source, depth + 1);
    } else if (auto source = aws_setting(settings, "credential_source")) {
      source_text = fmt::format("its credential_source `{}`", *source);
      // These sources are called directly, outside the chain's order, so "Environment" reads the
      // environment's keys even when the connection named the profile.
      if (*source == "Environment") {
        base = environment_keys(context_.env);
      } else if (*source == "EcsContainer") {
        base = container_credentials(context_);
      } else if (*source == "Ec2InstanceMetadata") {
        base = instance_credentials(context_);
      } else {
        return karvo::unexpected(failure(fmt::format("the profile `{}` has an unknown credential_source `{}`", name, *source)));
      }
    } else {
      return karvo::unexpected(
          failure(fmt::format("the profile `{}` has role_arn but neither source_profile nor credential_source", name)));
    }
    // Two layers are unwrapped: the first test is for a source that failed, the second for one
    // that worked but had no credentials.
    if (!base) return karvo::unexpected(std::move(base.error()));
    if (!*base) return karvo::unexpected(failure(fmt::format("the profile `{}`: {} gave no credentials", name, source_text)));
    return std::move(**base);
  }

  // Exchanges the token cached by an earlier login for the role's keys. The profile either names
  // an sso-session section or carries sso_start_url itself, and that choice decides the cache key.
  Found sso(const std::string& name, const AwsSettings& settings) {
    auto account = aws_setting(settings, "sso_account_id");
    auto role = aws_setting(settings, "sso_role_name");
    std::optional<std::string> region = aws_setting(settings, "sso_region");
    std::string cache_key;
    if (auto session = aws_setting(settings, "sso_session")) {
      auto found = profiles_.sso_sessions.find(*session);
      if (found == profiles_.sso_sessions.end()) {
        return karvo::unexpected(failure(fmt::format("the profile `{}` names an sso-session `{}` that doesn't exist", name, *session)));
      }
      // The profile's own sso_region wins; the session's value only fills the gap.
      if (!region) region = aws_setting(found->second, "sso_region");
      cache_key = *session;
    } else {
      // Holds a value here, since resolve() calls this method only when sso_session or
      // sso_start_url is set, and sso_session was just ruled out.
      cache_key = *aws_setting(settings, "sso_start_url");
    }
    if (!account || !role || !region) {
      return karvo::unexpected(
          failure(fmt::format("the profile `{}` needs sso_account_id, sso_role_name and sso_region for SSO", name)));
    }
    auto token = sso_cached_token(cache_key);
    if (!token) return karvo::unexpected(std::move(token.error()));
    auto got = sso_role_credentials(*token, *account, *role, *region, context_);
    if (!got) return karvo::unexpected(std::move(got.error()));
    return std::move(*got);
  }

  /// The access token `aws sso login` left in the cache, unless it has expired.
  karvo::Result<std::string, AwsError> sso_cached_token(const std::string& cache_key) {
    // The cache file is named after the SHA-1 of the session name or start URL in hex, so the key
    // must be exactly the text the login used.
    const std::string path = fmt::format("{}/.aws/sso/cache/{}.json", env_value(context_.env, "HOME").value_or(""),
                                         karvo_crypto::hex(karvo_crypto::sha1(cache_key)));
    auto text = karvo::read_file(path);
    if (!text) return karvo::unexpected(failure("no SSO login is cached; run `aws sso login`", {text.error()}));
    // The `false` turns exceptions off: broken JSON gives a discarded value, which isn't an object
    // and so fails the next test.
    auto cached = nlohmann::json::parse(*text, nullptr, false);
    if (!cached.is_object() || !cached.value("accessToken", nlohmann::json()).is_string()) {
      return karvo::unexpected(failure(fmt::format("the SSO token cache `{}` holds no access token", path)));
    }
    auto expires = parse_aws_time(cached.value("expiresAt", std::string()));
    // An expiry that can't be parsed counts as expired. A token that runs out at this very moment
    // is refused too.
    if (!expires || *expires <= context_.now()) {
      return karvo::unexpected(failure("the cached SSO login has expired; run `aws sso login`"));
    }
    return cached["accessToken"].get<std::string>();
  }

  const AwsProfiles& profiles_;
  const Context& context_;
  // Names entered by resolve() during this lookup. They aren't removed on return, which is enough
  // because a profile has at most one source and the walk doesn't branch.
  std::set<std::string> visiting_;
};

struct ChosenProfile {
  std::string name;
  /// Named by the connection or AWS_PROFILE: it must exist.
  bool required = false;
  // Makes look_up() skip the environment's keys. A name from AWS_PROFILE is required too but
  // leaves this false, so those keys still come first.
  bool from_connection = false;
};

// The connection's profile wins, then AWS_PROFILE, then "default", the only one that may be
// absent.
ChosenProfile chosen_profile(const std::optional<std::string>& profile, const Environment& env) {
  if (profile) return {*profile, true, true};
  if (auto name = env_value(env, "AWS_PROFILE")) return {*name, true, false};
  return {"default", false, false};
}

// Loads the shared files and resolves the chosen profile. An absent "default" passes the check
// below, and resolve() then answers with nothing, so the chain moves on to web identity.
Found profile_credentials(const ChosenProfile& chosen, const Context& context) {
  auto profiles = load_aws_profiles(context.env);
  if (!profiles) return karvo::unexpected(std::move(profiles.error()));
  if (chosen.required && !profiles->profiles.contains(chosen.name)) {
    return karvo::unexpected(failure(fmt::format("the profile `{}` could not be loaded", chosen.name),
                                     {fmt::format("no profile named `{}` in `{}` or `{}`", chosen.name,
                                                  aws_config_path(context.env), aws_credentials_path(context.env))}));
  }
  // A new resolver for each lookup starts with an empty set of visited names; reusing one would
  // report a loop the second time.
  ProfileResolver resolver(*profiles, context);
  return resolver.resolve(chosen.name, 0);
}

// Asks the sources in order and stops at the first credentials or the first error. Without keys in
// the environment and without a default profile, for example, the web identity variables are tried
// third, then the container, then the instance.
karvo::Result<AwsCredentials, AwsError> look_up(const std::optional<std::string>& profile, const Context& context) {
  const ChosenProfile chosen = chosen_profile(profile, context.env);
  using Source = Found (*)(const ChosenProfile&, const Context&);
  // The order of this array is the precedence of the sources. The lambdas capture nothing, which
  // lets them convert to the plain function pointer type.
  const Source sources[] = {
      // A profile the connection names is what the user chose: keys lying in
      // the environment don't override it (its credential_source may still read them).
      [](const ChosenProfile& p, const Context& c) { return p.from_connection ? Found(std::nullopt) : environment_keys(c.env); },
      profile_credentials,
      [](const ChosenProfile&, const Context& c) { return environment_web_identity(c); },
      [](const ChosenProfile&, const Context& c) { return container_credentials(c); },
      [](const ChosenProfile&, const Context& c) { return instance_credentials(c); },
  };
  for (Source source : sources) {
    Found found = source(chosen, context);
    // A failed result ends the chain, an empty optional lets the loop go on, and a filled one is
    // the answer.
    if (!found) return karvo::unexpected(std::move(found.error()));
    if (*found) return std::move(**found);
  }
  return karvo::unexpected(failure("no source is configured"));
}

// Finds the region apart from the credentials, whichever source gave them. Files that can't be
// loaded or a profile that isn't there give no region instead of an error. Only the chosen profile
// is read; its source_profile isn't followed.
std::optional<std::string> profile_region(const std::optional<std::string>& profile, const Context& context) {
  if (auto region = environment_region(context.env)) return region;
  auto profiles = load_aws_profiles(context.env);
  if (!profiles) return std::nullopt;
  auto found = profiles->profiles.find(chosen_profile(profile, context.env).name);
  if (found == profiles->profiles.end()) return std::nullopt;
  return aws_setting(found->second, "region");
}

}  // namespace

std::string aws_error(const AwsError& error) {
  std::string text = error.text;
  for (const std::string& cause : error.causes) {
    // Compares with the text built so far, so repeats among the causes are dropped as well: "a: b"
    // with causes "b", "c", "c" becomes "a: b: c".
    if (text.find(cause) == std::string::npos) text = fmt::format("{}: {}", text, cause);
  }
  return text;
}

// Serves the cached keys while they don't expire or have more than the refresh margin left, and
// otherwise runs the whole chain again. A failed lookup returns its error and leaves `cached_` as
// it was, so the next call tries again.
karvo::Result<sigv4::Credentials, AwsError> AwsCredentialProvider::credentials() {
  if (cached_ && (!cached_->expires || *cached_->expires - kRefreshAhead > context_.now())) return cached_->keys;
  auto found = look_up(profile_, context_);
  if (!found) return karvo::unexpected(std::move(found.error()));
  cached_ = std::move(*found);
  return cached_->keys;
}

// The fetch here makes a broken setup fail at once and fills the provider's cache for the first
// real use. The region may stay empty without this being a failure.
karvo::Result<AwsChain> aws_chain(const std::optional<std::string>& profile, const Context& context) {
  auto provider = std::make_shared<AwsCredentialProvider>(profile, context);
  auto fetched = provider->credentials();
  if (!fetched) {
    // Follows the same precedence as chosen_profile(), so the message names the profile that was
    // really looked up.
    std::string tried = profile ? fmt::format("profile `{}`", *profile)
                        : env_value(context.env, "AWS_PROFILE")
                            ? fmt::format("AWS_PROFILE `{}`", *env_value(context.env, "AWS_PROFILE"))
                            : std::string("the default profile");
    return karvo::fail(fmt::format(
        "no AWS credentials found (tried: environment variables, the shared config and credentials files with {}, "
        "SSO, credential_process, web identity, container and instance roles): {}",
        tried, aws_error(fetched.error())));
  }
  return AwsChain{std::move(provider), profile_region(profile, context)};
}

}  // namespace karvo_plugin_object_store
