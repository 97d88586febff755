/*
 * Runs add_profile against real files in a temporary folder and compares the resulting bytes,
 * permissions and error texts with exact expectations; yaml_text is checked directly, without
 * files. Most expectations are built from one fixed entry, kWarehouse, which is what kPostgres
 * must turn into. The fixture gives each file test its own folder, while the cases of a table
 * share one path and set it up anew on each round.
 */
#include "karvo-cli/init/add_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "karvo-base/temp_dir.h"

namespace karvo::init {
namespace {

namespace fs = std::filesystem;
using karvo_core::profiles::Role;

// Binary mode keeps "\r" and "\n" as they are in the file, which the line end cases depend on. A
// file that can't be opened reads as empty text.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before add_profile reads it. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// Follows links and leaves out the file type, so the result can be compared with plain permission
// bits.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// The order counts: profile_block writes the fields as they are listed.
const Connection kPostgres = {{"host", "localhost"}, {"port", "5432"}};
// The block for kPostgres under the name `warehouse`, target `dev` and type `postgres`; change
// them together. The port is quoted because 5432 would otherwise read as a number, while
// `localhost` stays plain.
constexpr std::string_view kWarehouse =
    "  warehouse:\n    target: dev\n    targets:\n      dev:\n        type: postgres\n        "
    "host: localhost\n"
    "        port: '5432'\n";

class AddProfileTest : public ::testing::Test {
 protected:
  // Only names the path. A test that wants the file to exist writes it first.
  fs::path file() const { return folder_->path() / "profiles.yml"; }
  Result<TempDir> folder_ = TempDir::create();
};

// Each case gives the whole file before and after, so a line that is lost, moved or added
// elsewhere shows up as well. An empty `before` means that no file exists, which differs from a
// file with no text but must give the same result.
TEST_F(AddProfileTest, SplicesTheEntryIntoTheText) {
  const std::string block(kWarehouse);
  const struct {
    const char* name;
    std::optional<std::string> before;
    Role role;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, Role::Source, "sources:\n" + block},
      {"empty file", "", Role::Source, "sources:\n" + block},
      {"only the other section, trailing blank lines",
       "destinations:\n  out:\n    target: dev\n\n \n", Role::Source,
       "destinations:\n  out:\n    target: dev\n\nsources:\n" + block},
      {"after the last entry, blank line before the next section kept",
       "sources:\n  old:\n    target: dev\n\ndestinations:\n  out: {}\n", Role::Source,
       "sources:\n  old:\n    target: dev\n\n" + block + "\ndestinations:\n  out: {}\n"},
      {"header with nothing under it", "sources:\ndestinations:\n  out: {}\n", Role::Source,
       "sources:\n" + block + "destinations:\n  out: {}\n"},
      {"header followed by blank lines only", "sources:\n\n\n", Role::Source,
       "sources:\n" + block + "\n\n"},
      {"header with trailing blanks", "sources:   \n  old: {}\n", Role::Source,
       "sources:   \n  old: {}\n\n" + block},
      {"comments at the first column belong to the section",
       "sources:\n  old: {}\n# keep me\n\n# and me\nother: 1\n", Role::Source,
       "sources:\n  old: {}\n# keep me\n\n# and me\n\n" + block + "other: 1\n"},
      {"a tab ends the section", "sources:\n  old: {}\n\tx\n", Role::Source,
       "sources:\n  old: {}\n\n" + block + "\tx\n"},
      {"windows line ends", "sources:\r\n  old: {}\r\n", Role::Source,
       "sources:\n  old: {}\n\n" + block},
      {"no final line end", "sources:\n  old: {}", Role::Source, "sources:\n  old: {}\n\n" + block},
      {"destination section", "sources:\n  warehouse: {}\n", Role::Destination,
       "sources:\n  warehouse: {}\n\ndestinations:\n" + block},
      {"text that isn't YAML is still spliced", "sources:\n  old: [\n", Role::Source,
       "sources:\n  old: [\n\n" + block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away the file of the previous case; otherwise a case without `before` would start
    // from old text.
    fs::remove(file());
    if (c.before) write(file(), *c.before);
    auto added = add_profile(file(), c.role, "warehouse", "dev", "postgres", kPostgres);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(read(file()), c.after);
  }
}

// The three header cases are valid YAML in which the parser finds `sources` but the line search
// doesn't. Appending there would give the file a second `sources` key, so the refusal is expected.
TEST_F(AddProfileTest, RefusesWhatItCantAddAndLeavesTheFileAlone) {
  const std::string path = file().string();
  const struct {
    const char* name;
    std::string before;
    Role role;
    std::string error;
  } cases[] = {
      {"duplicate source", "sources:\n  warehouse:\n    target: dev\n", Role::Source,
       "source profile `warehouse` already exists in " + path},
      {"duplicate destination", "destinations:\n  warehouse: {}\nsources: {}\n", Role::Destination,
       "destination profile `warehouse` already exists in " + path},
      {"flow mapping header", "sources: {old: {target: dev}}\n", Role::Source,
       path + " has a `sources` section whose header isn't a plain `sources:` line, so karvo can't "
              "add to it; "
              "add the profile by hand"},
      {"comment after the colon", "sources: # mine\n  old: {}\n", Role::Source,
       path + " has a `sources` section whose header isn't a plain `sources:` line, so karvo can't "
              "add to it; "
              "add the profile by hand"},
      {"indented header", "  sources:\n    old: {}\n", Role::Source,
       path + " has a `sources` section whose header isn't a plain `sources:` line, so karvo can't "
              "add to it; "
              "add the profile by hand"},
      {"not UTF-8", "sources:\n  old: \xff\xfe\n", Role::Source,
       "can't read " + path + ": it isn't UTF-8 text; it was left as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(file(), c.before);
    auto added = add_profile(file(), c.role, "warehouse", "dev", "postgres", kPostgres);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.error);
    // The bytes must be identical: a rewrite that only normalized line ends or blank lines would
    // fail here.
    EXPECT_EQ(read(file()), c.before);
    // Counts the folder's entries; the one expected is profiles.yml itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_->path()), {}), 1)
        << "a temporary file was left";
  }
  // The duplicate check is per section.
  write(file(), "sources:\n  warehouse: {}\n");
  // The name is taken under `sources`, yet a destination may use it. The call also covers a
  // profile without connection fields and the default Privacy.
  EXPECT_TRUE(add_profile(file(), Role::Destination, "warehouse", "dev", "csv", {}));
}

TEST_F(AddProfileTest, CreatesMissingFoldersAndReportsOnesItCant) {
  // Two folder levels are missing here, `home` and `.karvo`, so creating only the direct parent
  // wouldn't do.
  const fs::path deep = folder_->path() / "home" / ".karvo" / "profiles.yml";
  ASSERT_TRUE(add_profile(deep, Role::Source, "warehouse", "dev", "postgres", kPostgres));
  EXPECT_EQ(read(deep), "sources:\n" + std::string(kWarehouse));

  write(folder_->path() / "blocker", "x");
  // A regular file stands where the folder should be. The lookup finds no profiles.yml below it,
  // so reading yields empty text and the call fails later, in prepare_folder.
  auto blocked = add_profile(folder_->path() / "blocker" / "profiles.yml", Role::Source, "a", "dev",
                             "csv", {});
  ASSERT_FALSE(blocked);
  // The bare system message is expected because prepare_folder's error is passed on without the
  // "can't write" prefix.
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST_F(AddProfileTest, KeepsPermissionsPrivateWhereASecretIsStored) {
  using fs::perms;
  // The modes of new files and folders depend on the process's umask. With 022 they come out as
  // 0644 and 0755, which the checks below count on, and the caller's mask is restored at the end.
  const mode_t saved_mask = ::umask(022);
  const fs::path home = folder_->path() / "home";
  const fs::path user_folder = home / ".karvo";
  const fs::path in_home = user_folder / "profiles.yml";
  // The values are holds_secret, user_folder and default_folder, in that order. The two differ
  // only in the secret.
  const Privacy plain{false, user_folder, true};
  const Privacy secret{true, user_folder, true};

  // Created folders are owner-only; a file without secrets gets the usual mode.
  ASSERT_TRUE(add_profile(in_home, Role::Source, "a", "dev", "csv", {}, plain));
  EXPECT_EQ(mode_of(user_folder), perms::owner_all);
  // `home` is created by the same call but is neither the file's folder nor user_folder, so it
  // gets the usual 0755 and not 0700.
  EXPECT_EQ(mode_of(home), perms::owner_all | perms::group_read | perms::group_exec |
                               perms::others_read | perms::others_exec);
  EXPECT_EQ(mode_of(in_home),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

  // A secret narrows the file and karvo's own folder; adding more never widens them again.
  fs::permissions(user_folder, perms::owner_all | perms::group_read | perms::group_exec);
  // The folder was opened to 0750 just before and the file is still 0644 from the first call, so
  // both have something to lose.
  ASSERT_TRUE(add_profile(in_home, Role::Source, "b", "dev", "postgres", {{"password", "hunter2"}},
                          secret));
  EXPECT_EQ(mode_of(in_home), perms::owner_read | perms::owner_write);
  EXPECT_EQ(mode_of(user_folder), perms::owner_all);
  ASSERT_TRUE(add_profile(in_home, Role::Source, "c", "dev", "csv", {}, plain));
  // This call holds no secret, but the file still contains the earlier password. file_mode keeps
  // the present 0600 and doesn't return to 0644.
  EXPECT_EQ(mode_of(in_home), perms::owner_read | perms::owner_write);

  // A folder the user named is never changed, only the file.
  const fs::path named = folder_->path() / "named";
  fs::create_directory(named);
  fs::permissions(named, perms::owner_all | perms::group_read | perms::group_exec);
  // With default_folder false, prepare_folder returns before it narrows anything, even though
  // there is a secret.
  const Privacy named_secret{true, user_folder, false};
  ASSERT_TRUE(add_profile(named / "profiles.yml", Role::Source, "d", "dev", "pg",
                          {{"password", "x"}}, named_secret));
  EXPECT_EQ(mode_of(named), perms::owner_all | perms::group_read | perms::group_exec);
  // The file is new, so its 0600 comes from the secret alone and not from an earlier mode.
  EXPECT_EQ(mode_of(named / "profiles.yml"), perms::owner_read | perms::owner_write);

  // A file the user made private stays so without a secret.
  const fs::path group_file = named / "group.yml";
  write(group_file, "");
  // 0640 differs both from the 0644 of a new file and from the 0600 of a secret one, so finding it
  // afterwards shows that the mode was carried over to the replacement.
  fs::permissions(group_file, perms::owner_read | perms::owner_write | perms::group_read);
  ASSERT_TRUE(add_profile(group_file, Role::Source, "e", "dev", "csv", {},
                          Privacy{false, user_folder, false}));
  EXPECT_EQ(mode_of(group_file), perms::owner_read | perms::owner_write | perms::group_read);
  ::umask(saved_mask);
}

TEST_F(AddProfileTest, WritesBesideTheTargetOfASymbolicLink) {
  const fs::path real = folder_->path() / "dotfiles" / "profiles.yml";
  fs::create_directory(real.parent_path());
  write(real, "sources:\n  old: {}\n");
  // The link is relative on purpose: it resolves only when counted from the link's own folder, not
  // from the directory the test runs in.
  fs::create_symlink("dotfiles/profiles.yml", file());
  ASSERT_TRUE(add_profile(file(), Role::Source, "warehouse", "dev", "postgres", kPostgres));
  // Renaming the new file over `file()` itself would leave a regular file here and the old text in
  // `dotfiles`.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read(real), "sources:\n  old: {}\n\n" + std::string(kWarehouse));
}

// Covers the three forms in turn: plain, single-quoted and double-quoted. `1_000`, `012` and `y`
// are special in YAML 1.1, `0o17` in 1.2. In the case with a quote and a backslash it is the \x01
// that forces double quotes; only then do the other two need a backslash as well.
TEST(YamlText, QuotesWhatAReaderWouldTakeForAnotherType) {
  const struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
      {"/home/me/key.pem", "/home/me/key.pem"},
      {"me@example.com", "me@example.com"},
      {"5432", "'5432'"},
      {"1_000", "'1_000'"},
      {"0x1F", "'0x1F'"},
      {"0o17", "'0o17'"},
      {"012", "'012'"},
      {"1.5", "'1.5'"},
      {"1e5", "'1e5'"},
      {".inf", "'.inf'"},
      {"2024-01-31", "'2024-01-31'"},
      {"true", "'true'"},
      {"Yes", "'Yes'"},
      {"off", "'off'"},
      {"y", "'y'"},
      {"null", "'null'"},
      {"~", "'~'"},
      {"", "''"},
      {"-x", "'-x'"},
      {"@home", "'@home'"},
      {"a: b", "'a: b'"},
      {"it's", "'it''s'"},
      {"pass #1", "'pass #1'"},
      {" padded ", "' padded '"},
      {"{{ env_var('WAREHOUSE_PASSWORD') }}", "'{{ env_var(''WAREHOUSE_PASSWORD'') }}'"},
      {"Müller", "'Müller'"},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\x07\""},
      {"quote\" and \\\x01", "\"quote\\\" and \\\\\\x01\""},
      {"line\xe2\x80\xa8sep", "\"line\\u2028sep\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto written = yaml_text(c.value);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, c.written);
  }
  // 0xc3 opens a two-byte character, but `(` can't continue it, so the text isn't UTF-8 and no
  // quoting can hold it.
  EXPECT_FALSE(yaml_text("\xc3("));
}

}  // namespace
}  // namespace karvo::init
