/*
 * Checks which timeouts come out of a settings key and what is written back to it. The first two
 * tests hand ReadTimeouts a null key or an in-memory one. The fixture tests go through
 * OpenTimeoutKey, with FEWN_REGISTRY_ROOT pointing at a temporary store that SetUp fills with the
 * request timeout alone. The last of them reads in a forked child, so that giving up root does not
 * affect the test process.
 */
#include "server/timeouts.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/registry/registry.h"

namespace fewn::server {
namespace {

// Keeps its values in a public map, so a test can compare the complete contents after the call.
class MapKey : public TimeoutKey {
 public:
  std::optional<uint32_t> ReadDword(std::string_view name) override {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // Replaces a value already there, so a needless write by ReadTimeouts would show in the final
  // comparison.
  void WriteDefault(std::string_view name, uint32_t value) override { values[std::string(name)] = value; }
  std::map<std::string, uint32_t> values;
};

TEST(TimeoutsTest, WithoutAKeyTheDefaultsApply) {
  const Timeouts t = ReadTimeouts(nullptr);
  EXPECT_EQ(t.request_ms, 40000);
  EXPECT_EQ(t.transaction_ms, 3000);
  EXPECT_EQ(t.st_client_ms, 10000);
  EXPECT_EQ(t.st_reply_client_ms, 10000);
}

TEST(TimeoutsTest, MissingValuesAreWrittenWithTheirDefaultsAndSmallOnesRaised) {
  MapKey key;
  // The request timeout lies under the floor of 1000 and is used as 1000; the client timeout of
  // 500 has no floor. The other two are absent.
  key.values = {{"RoseRequestTimeout", 200}, {"STClientTimeout", 500}};
  const Timeouts t = ReadTimeouts(&key);
  EXPECT_EQ(t.request_ms, 1000);
  EXPECT_EQ(t.transaction_ms, 3000);
  EXPECT_EQ(t.st_client_ms, 500);  // sent to Smalltalk as it is
  EXPECT_EQ(t.st_reply_client_ms, 10000);
  // The floor affects only the returned value: the key still holds 200 although 1000 is used.
  const std::map<std::string, uint32_t> written = {{"RoseRequestTimeout", 200},
                                                   {"RoseTransactionTimeout", 3000},
                                                   {"STClientTimeout", 500},
                                                   {"STReplyClientTimeout", 10000}};
  EXPECT_EQ(key.values, written);
}

// The key in the real settings store, partly filled.
class StoreTimeoutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    std::string templ = (std::filesystem::temp_directory_path() / "fewn-timeouts-XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
    ::setenv("FEWN_REGISTRY_ROOT", root_.c_str(), 1);
    registry::Key key;
    // OpenTimeoutKey does not create a key, so it has to exist beforehand.
    ASSERT_TRUE(registry::Store(root_).Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
    ASSERT_TRUE(key.WriteDword(kRequestTimeoutValue, 60000).ok());
  }
  void TearDown() override {
    ::unsetenv("FEWN_REGISTRY_ROOT");
    std::error_code ec;
    // The last test takes write permission from this directory; without it an ordinary user could
    // not delete the files inside.
    std::filesystem::permissions(KeyDir(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path KeyDir() const { return root_ / "SOFTWARE" / "Corvane" / "Ferrowen"; }
  // Gives 0 for a missing key or value, which the tests read as "not written".
  uint32_t Read(std::string_view name) {
    registry::Key key;
    uint32_t value = 0;
    if (!registry::Store(root_).Open("SOFTWARE\\Corvane\\Ferrowen", key).ok() ||
        !key.ReadDword(name, value).ok())
      return 0;
    return value;
  }
  std::filesystem::path root_;
};

TEST_F(StoreTimeoutsTest, MissingValuesGetTheirDefaultsWrittenOnceAndQuietly) {
  ::testing::internal::CaptureStderr();
  Timeouts t = ReadTimeouts(OpenTimeoutKey("Ferrowen").get());
  // The other spelling must reach the same key: 60000 can only come from the store, as the default
  // is 40000.
  t = ReadTimeouts(OpenTimeoutKey("ferrowen").get());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(t.request_ms, 60000);
  EXPECT_EQ(t.transaction_ms, 3000);
  EXPECT_EQ(Read(kRequestTimeoutValue), 60000u);
  EXPECT_EQ(Read(kTransactionTimeoutValue), 3000u);
  EXPECT_EQ(Read(kReplyClientTimeoutValue), 10000u);
}

// An ordinary user and a machine-wide key it may only read: the defaults
// apply, nothing is written and nothing is said. Run in a child that is such
// a user (as root, the child becomes nobody). The store is private when
// made; here its owner has let others read it.
TEST_F(StoreTimeoutsTest, AKeyThisUserMayNotChangeUsesTheDefaultsWithoutAWarning) {
  std::filesystem::permissions(KeyDir() / ".values.json",
                               std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  // Replaces the permissions instead of adding to them, so the owner loses write access too. That
  // matters when the tests run as an ordinary user and the child keeps the same user id.
  std::filesystem::permissions(KeyDir(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  for (const auto& dir : {root_, root_ / "SOFTWARE", root_ / "SOFTWARE" / "Corvane"})
    std::filesystem::permissions(dir,
                                 std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  // Lies beside the root, because the child opens it after dropping its ids and may not create
  // files inside the root.
  const std::filesystem::path said = root_.string() + ".stderr";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user id is no longer root, the group can no longer be
    // changed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    FILE* err = std::freopen(said.c_str(), "w", stderr);
    if (!err) ::_exit(4);
    const Timeouts t = ReadTimeouts(OpenTimeoutKey("Ferrowen").get());
    // _exit flushes no stdio buffers, so this has to happen before it.
    std::fflush(stderr);
    ::_exit(t.request_ms == 60000 && t.transaction_ms == 3000 && t.st_client_ms == 10000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::error_code ec;
  // A missing file fails as well, since file_size then returns the largest value, not 0.
  EXPECT_EQ(std::filesystem::file_size(said, ec), 0u) << "the child warned";
  std::filesystem::remove(said, ec);
  EXPECT_EQ(Read(kTransactionTimeoutValue), 0u);  // not written
}

}  // namespace
}  // namespace fewn::server
