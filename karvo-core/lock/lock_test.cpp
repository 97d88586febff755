/*
 * Pins the lock file's behaviour from both sides: the exact text written, and what is read back or
 * refused. Tests build a Lock in memory or parse a text, then compare whole values, so a field
 * lost on the way makes them differ. Load and save run in temporary directories to exercise real
 * file errors. The last tests cover the rules for checksums and for equality that the rest depends
 * on.
 */
#include "karvo-core/lock/lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"

namespace karvo_core::lock {
namespace {

namespace fs = std::filesystem;

// 64 characters, the length of a SHA-256 digest in hex; two different ones show which platform or
// side a digest came from.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

std::string with_header(std::string_view document) {
  return std::string(kHeader) + "\n" + std::string(document);
}

// Dereferences without a check, so it is only for literals known to parse.
semver::Version version(std::string_view text) { return *semver::parse_version(text); }

TEST(Lock, MissingFileIsEmptyAndSavesAsEmptyMap) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  auto lock = Lock::load(dir->path());
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(*lock, Lock{});
  ASSERT_TRUE(lock->save(dir->path()));
  std::ifstream in(dir->path() / "karvo.lock");
  // The empty braces make the end-of-stream iterator, so this reads the whole file.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // An empty lock is written as `{}` because a file with only the header reads as null, which
  // parse() refuses.
  EXPECT_EQ(text, with_header("{}\n"));
}

TEST(Lock, WritesTheExactShapeAndReadsItBack) {
  Lock lock;
  Locked csv{version("0.4.1"), {}, std::nullopt,
             {{karvo_protocol::Kind::Format, "csv"}, {karvo_protocol::Kind::Format, "delimited"}}};
  // Inserted with macos first, yet the text below expects linux first: platforms are written in
  // key order, not insertion order.
  csv.sha256.insert("macos-x86_64", kDigestA);
  csv.sha256.insert("linux-x86_64", kDigestB);
  // Holds one digest with no platform, so its sha256 is written as a plain text instead of a map.
  // Its empty provides is left out, as csv's absent origin is.
  lock.plugins["sftp"] = Locked{version("1.0.0"), Checksums::legacy_only(kDigestB), "github:owner/sftp-plugin", {}};
  lock.plugins["csv"] = csv;
  lock.packages["finance_macros"] = {"https://example.com/m.git", "main", std::string(40, 'c')};
  lock.local["postgres"] = "bin/karvo-source-postgres";
  // Both halves need quotes: a bare 123 would read back as a number, and ": " inside a bare value
  // would be taken for a key separator.
  lock.local["123"] = "odd path: with colon";
  const std::string expected = with_header(
      "plugins:\n"
      "  csv:\n"
      "    version: 0.4.1\n"
      "    sha256:\n"
      "      linux-x86_64: " + kDigestB + "\n"
      "      macos-x86_64: " + kDigestA + "\n"
      "    provides:\n"
      "    - format/csv\n"
      "    - format/delimited\n"
      "  sftp:\n"
      "    version: 1.0.0\n"
      "    sha256: " + kDigestB + "\n"
      "    from: github:owner/sftp-plugin\n"
      "packages:\n"
      "  finance_macros:\n"
      "    git: https://example.com/m.git\n"
      "    revision: main\n"
      "    commit: " + std::string(40, 'c') + "\n"
      "local:\n"
      "  \"123\": \"odd path: with colon\"\n"
      "  postgres: bin/karvo-source-postgres\n");
  EXPECT_EQ(lock.text(), expected);
  auto read = Lock::parse(expected);
  ASSERT_TRUE(read) << read.error();
  // The round trip shows that sorting, quoting and the omitted fields lose nothing that equality
  // looks at.
  EXPECT_EQ(*read, lock);
}

TEST(Lock, QuotesScalarsThatWouldReadAsAnotherType) {
  Lock lock;
  // Each of these texts would change type if written bare: 64 ones and 1.0 are numbers, true is a
  // boolean and null is no value.
  lock.plugins["p"] = Locked{version("1.0.0"), Checksums::legacy_only(std::string(64, '1')), "true", {}};
  lock.packages["q"] = {"", "1.0", "null"};
  // Escapes inside quoted scalars: backslash, quote and control bytes.
  lock.local["windows"] = "C:\\tools\\\"odd\"\\karvo.exe\\";
  lock.local["tab"] = "a\tb";
  auto read = Lock::parse(lock.text());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, lock);

  // The same lock once more through a real file, so that save() and load() are held to the same
  // round trip as text() and parse().
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(lock.save(dir->path()));
  auto loaded = Lock::load(dir->path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, lock);
}

TEST(Lock, ReadsLegacyDigestsLowerCasedAndSortsKeys) {
  const std::string upper(64, 'A');
  // Written unlike text() would write it: inline maps, keys out of order, and unknown keys both at
  // the top and inside a plugin, which are ignored.
  auto lock = Lock::parse(with_header(
      "local: {b: x, a: y}\n"
      "extra: ignored\n"
      "plugins:\n"
      "  zeta: {version: 2.0.0-rc.1, sha256: " + upper + ", unknown: 1}\n"
      "  alpha: {version: 1.0.0+build.5, sha256: {macos-x86_64: " + upper + "}}\n"));
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->plugins.begin()->first, "alpha");
  EXPECT_EQ(lock->local.begin()->first, "a");
  const Locked zeta = *lock->get("zeta");
  // The file holds 64 upper-case A's; this equality holds only because the digest is lower-cased
  // while reading.
  EXPECT_EQ(zeta.sha256, Checksums::legacy_only(kDigestA));
  EXPECT_EQ(zeta.version, version("2.0.0-rc.1"));
  EXPECT_FALSE(zeta.from);
  EXPECT_TRUE(zeta.provides.empty());
  // A digest listed under a platform is lower-cased as well, and contains() finds it without being
  // told the platform.
  EXPECT_TRUE(lock->get("alpha")->sha256.contains(kDigestA));
  EXPECT_FALSE(lock->get("missing"));
  // Written back: the legacy digest is a plain lower-case text.
  EXPECT_NE(lock->text().find("    sha256: " + kDigestA + "\n"), std::string::npos);
}

TEST(Lock, RefusesMalformedFiles) {
  // These compare the complete message, so a change in wording fails here. Where the fault lies
  // inside an entry, the message also names that entry, such as `a` or `m`.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"only the header", with_header(""), "karvo.lock: invalid type: null, expected a map"},
      {"empty", "", "karvo.lock: invalid type: null, expected a map"},
      {"top is a list", "- a\n", "karvo.lock: invalid type: a list, expected a map"},
      {"missing version", "plugins:\n  a: {sha256: x}\n", "karvo.lock: a: missing field `version`"},
      {"missing sha256", "plugins:\n  a: {version: 1.0.0}\n", "karvo.lock: a: missing field `sha256`"},
      {"missing commit", "packages:\n  m: {git: g, revision: r}\n", "karvo.lock: m: missing field `commit`"},
      {"bad sha256", "plugins:\n  a: {version: 1.0.0, sha256: [x]}\n",
       "karvo.lock: a: data did not match any variant of untagged enum Raw"},
      {"bad provides", "plugins:\n  a: {version: 1.0.0, sha256: x, provides: [csv]}\n",
       "karvo.lock: a: `csv` isn't `<kind>/<name>` (e.g. `destination/s3`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lock = Lock::parse(c.text);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), c.error);
  }
  // Only the file name at the front is pinned for these: a repeated key, a version with a leading
  // "v", a second document and an unclosed list.
  const char* prefixed_only[] = {
      "plugins:\n  a: {version: 1.0.0, version: 1.0.1, sha256: x}\n",
      "plugins:\n  a: {version: v1.0.0, sha256: x}\n",
      "plugins: {}\n---\nplugins: {}\n",
      "plugins: [\n",
  };
  for (const char* text : prefixed_only) {
    SCOPED_TRACE(text);
    auto lock = Lock::parse(text);
    ASSERT_FALSE(lock);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lock.error().rfind("karvo.lock: ", 0), 0u) << lock.error();
  }
}

TEST(Lock, UnreadableFileIsReportedAndSaveFailureNamesTheFile) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  // Only a missing file reads as an empty lock: reading any other failure as
  // empty would make the next save drop every pin.
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*make)(const fs::path& root);
    std::string error;
    // Set where the failure depends on file permissions, which root bypasses; such a case is
    // skipped when the tests run as root.
    bool readable_by_root = false;
  } cases[] = {
      {"a directory", [](const fs::path& root) { fs::create_directories(root / "karvo.lock"); },
       "karvo.lock: Is a directory"},
      {"a symlink loop", [](const fs::path& root) {
         fs::create_directories(root);
         // The target is relative to the link's own directory, so the link points at itself and
         // opening it never reaches a file.
         fs::create_symlink("karvo.lock", root / "karvo.lock");
       },
       "karvo.lock: Too many levels of symbolic links"},
      {"root is a file", [](const fs::path& root) { std::ofstream(root) << "x"; },
       "karvo.lock: Not a directory"},
      {"no read permission", [](const fs::path& root) {
         fs::create_directories(root);
         // The content is a valid lock, so the permission alone can cause the failure. The
         // temporary stream closes at the end of this statement, before the permissions are
         // removed.
         std::ofstream(root / "karvo.lock") << "{}\n";
         fs::permissions(root / "karvo.lock", fs::perms::none);
       },
       "karvo.lock: Permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readable_by_root && ::geteuid() == 0) continue;
    // Each case gets its own path, left uncreated here because one case needs the root itself to
    // be a file.
    const fs::path root = dir->path() / c.name;
    c.make(root);
    auto lock = Lock::load(root);
    // An unexpected success becomes a text that matches no expected error, so error() is called
    // only on a failed result.
    EXPECT_EQ(lock ? "read as a lock" : lock.error(), c.error);
  }

  // save() doesn't create parent directories; a missing one is reported under the lock file's name
  // like a read error.
  auto missing = Lock{}.save(dir->path() / "no" / "such");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "karvo.lock: No such file or directory");
}

TEST(Checksums, InsertMergeAndContains) {
  Checksums legacy = Checksums::legacy_only(kDigestA);
  // A digest without a platform isn't found by contains(), even though it is the very text stored.
  EXPECT_FALSE(legacy.contains(kDigestA));
  // The first insert for a platform drops the digest without one, as the entries below show, and
  // stores "ABC" as "abc".
  legacy.insert("macos-x86_64", "ABC");
  EXPECT_EQ(legacy.entries(), (std::map<std::string, std::string>{{"macos-x86_64", "abc"}}));
  EXPECT_TRUE(legacy.contains("AbC"));

  Checksums mine;
  mine.insert("macos-x86_64", kDigestB);
  Checksums other = Checksums::from_map({{"", "legacy"}, {"macos-x86_64", kDigestA}, {"linux-x86_64", kDigestA}});
  // On a conflict the receiver wins: macos keeps digest B. Only linux is added, and the other
  // side's remaining entry isn't carried over.
  mine.merge(other);
  EXPECT_EQ(mine.entries(),
            (std::map<std::string, std::string>{{"linux-x86_64", kDigestA}, {"macos-x86_64", kDigestB}}));
}

TEST(Locked, EqualityCoversBuildMetadataAndOrder) {
  // Semantic versioning ignores build metadata when ranking versions, so 1.0.0+a and 1.0.0+b rank
  // the same; a lock entry must still tell them apart.
  const Locked base{version("1.0.0+a"), Checksums::legacy_only("x"), std::nullopt,
                    {{karvo_protocol::Kind::Format, "a"}, {karvo_protocol::Kind::Format, "b"}}};
  Locked other_build = base;
  other_build.version = version("1.0.0+b");
  Locked reordered = base;
  // The same two names in another order make a different entry, so provides is compared as a
  // sequence, not as a set.
  std::swap(reordered.provides[0], reordered.provides[1]);
  Locked with_from = base;
  with_from.from = "github:o/r";
  EXPECT_EQ(base, Locked(base));
  EXPECT_NE(base, other_build);
  EXPECT_NE(base, reordered);
  EXPECT_NE(base, with_from);
}

}  // namespace
}  // namespace karvo_core::lock
