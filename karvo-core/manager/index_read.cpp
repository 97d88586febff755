// Reading the index document into Index. A package's `kind` only fills an
// empty `provides` with the package's own plugin and is then dropped.
#include <fmt/format.h>

#include "karvo-core/manager/index.h"
#include "karvo-core/manager/json_record.h"

namespace karvo_core::manager {
namespace {

using json_record::Record;
using nlohmann::json;

// The result is a borrowed pointer, not a copy, so it must be used while the record and the
// document behind it are alive.
karvo::Result<const json*> sequence(const Record& record, std::string_view field) {
  auto value = record.required(field);
  if (!value) return karvo::fail(value.error());
  if (!(*value)->is_array()) return karvo::fail(json_record::invalid_type(**value, "a sequence"));
  return *value;
}

karvo::Result<Artifact> read_artifact(const json& value) {
  // The order of the field names matters, since a record may also be written as an array: the
  // second element of such an artifact is its sha256. file_name is not read from the document, so
  // is_archive goes by the url for these builds.
  auto record = Record::open(value, "Artifact", {"url", "sha256", "sha256_url"});
  if (!record) return karvo::fail(record.error());
  Artifact artifact;
  auto url = record->text("url");
  if (!url) return karvo::fail(url.error());
  artifact.url = *url;
  auto sha256 = record->optional_text("sha256");
  if (!sha256) return karvo::fail(sha256.error());
  // An absent digest becomes the empty string, which published_checksums and reusable both take to
  // mean that none is published.
  artifact.sha256 = sha256->value_or("");
  auto sha256_url = record->optional_text("sha256_url");
  if (!sha256_url) return karvo::fail(sha256_url.error());
  artifact.sha256_url = *sha256_url;
  return artifact;
}

karvo::Result<IndexVersion> read_version(const json& value) {
  auto record = Record::open(value, "IndexVersion", {"version", "protocol", "artifacts"});
  if (!record) return karvo::fail(record.error());
  auto text = record->text("version");
  if (!text) return karvo::fail(text.error());
  auto version = semver::parse_version(*text);
  // The version text is quoted in the error, because the parser's message alone wouldn't show
  // which entry is wrong.
  if (!version) return karvo::fail(fmt::format("invalid version `{}`: {}", *text, version.error()));
  auto protocol = record->optional_u32("protocol");
  if (!protocol) return karvo::fail(protocol.error());
  auto artifacts = record->required("artifacts");
  if (!artifacts) return karvo::fail(artifacts.error());
  if (!(*artifacts)->is_object()) {
    return karvo::fail(json_record::invalid_type(**artifacts, "a map"));
  }
  // A version that says nothing about its protocol gets 0, the value IndexPackage::best asks for;
  // an entry with 1 is kept in the index but not chosen there.
  IndexVersion entry{*version, {}, protocol->value_or(0)};
  for (const auto& [platform_key, artifact_value] : (*artifacts)->items()) {
    auto artifact = read_artifact(artifact_value);
    if (!artifact) return karvo::fail(artifact.error());
    entry.artifacts[platform_key] = *artifact;
  }
  return entry;
}

// An absent or null list gives an empty result rather than an error, which lets read_package fall
// back to `kind`. An entry that doesn't parse as a plugin id fails the whole list.
karvo::Result<std::vector<karvo_protocol::PluginId>> read_provides(const Record& record) {
  std::vector<karvo_protocol::PluginId> provides;
  const json* list = record.find("provides");
  if (list == nullptr || list->is_null()) return provides;
  if (!list->is_array()) return karvo::fail(json_record::invalid_type(*list, "a sequence"));
  for (const json& item : *list) {
    if (!item.is_string()) return karvo::fail(json_record::invalid_type(item, "a string"));
    auto id = karvo_protocol::PluginId::parse(item.get<std::string>());
    if (!id) return karvo::fail(id.error());
    provides.push_back(*id);
  }
  return provides;
}

karvo::Result<IndexPackage> read_package(const json& value) {
  // The record name given here shows up in error texts, as in "expected struct RawPackage".
  auto record = Record::open(value, "RawPackage",
                             {"name", "kind", "description", "provides", "versions"});
  if (!record) return karvo::fail(record.error());
  IndexPackage package;
  auto name = record->text("name");
  if (!name) return karvo::fail(name.error());
  // The name becomes a folder under the plugins directory.
  if (!karvo_protocol::valid_name(*name)) {
    return karvo::fail(fmt::format("`{}` isn't a valid package name", *name));
  }
  package.name = *name;
  auto kind = record->optional_text("kind");
  if (!kind) return karvo::fail(kind.error());
  auto description = record->optional_text("description");
  if (!description) return karvo::fail(description.error());
  package.description = description->value_or("");
  auto provides = read_provides(*record);
  if (!provides) return karvo::fail(provides.error());
  package.provides = *provides;
  // An explicit list wins over `kind`. Without one, kind "format" in package "csv" gives
  // format/csv. With neither, provides stays empty, and install finds the plugins by probing the
  // program.
  if (package.provides.empty() && *kind) {
    auto id = karvo_protocol::PluginId::parse(fmt::format("{}/{}", **kind, package.name));
    if (!id) return karvo::fail(id.error());
    package.provides.push_back(*id);
  }
  auto versions = sequence(*record, "versions");
  if (!versions) return karvo::fail(versions.error());
  for (const json& item : **versions) {
    // A single unreadable version fails the package, and with it the whole index; bad entries are
    // not skipped.
    auto version = read_version(item);
    if (!version) return karvo::fail(version.error());
    package.versions.push_back(*version);
  }
  return package;
}

}  // namespace

// Reading stops at the first error, so the order of the steps decides what is reported: a document
// that lacks both fields is told about `schema`, not `plugins`.
karvo::Result<Index> parse_index(std::string_view text) {
  auto document = json_record::parse(text);
  if (!document) return karvo::fail(document.error());
  auto record = Record::open(*document, "Index", {"schema", "plugins"});
  if (!record) return karvo::fail(record.error());
  auto schema = record->optional_u32("schema");
  if (!schema) return karvo::fail(schema.error());
  // The number was read as optional, so its absence has to be turned into an error here, worded
  // like the reader's own.
  if (!*schema) return karvo::fail(std::string("missing field `schema`"));
  Index index;
  index.schema = **schema;
  auto plugins = sequence(*record, "plugins");
  if (!plugins) return karvo::fail(plugins.error());
  for (const json& item : **plugins) {
    auto package = read_package(item);
    if (!package) return karvo::fail(package.error());
    index.plugins.push_back(*package);
  }
  return index;
}

lock::Checksums published_checksums(const IndexVersion& version) {
  std::map<std::string, std::string> digests;
  for (const auto& [platform_key, artifact] : version.artifacts) {
    // Platforms without an inline digest are left out instead of being recorded as empty, even
    // when they have a sha256_url.
    if (!artifact.sha256.empty()) digests[platform_key] = artifact.sha256;
  }
  return lock::Checksums::from_map(std::move(digests));
}

}  // namespace karvo_core::manager
