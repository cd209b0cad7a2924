/*
 * Checks how classes get into a registry directory, are found there and are turned into objects.
 * Before each test the fixture runs fewn-regsvr on the test server library, with the registry
 * variable set for that command alone, and the tests then open the same directory through
 * ClassRegistry. Data therefore passes between the two processes through the files in that
 * directory, which is removed afterwards.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"

namespace fewn::automation {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fewn-classes-" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process ID may have left, so that only the
    // command below fills the registry.
    fs::remove_all(dir_);
    const std::string command = std::string("FEWN_CLASS_REGISTRY=") + dir_.string() + " " + FEWN_BUILD_DIR +
                                "/bin/fewn-regsvr " + FEWN_BUILD_DIR + "/lib/libfewn_test_server.so";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegistryTest, SelfRegistrationMakesTheClassCreatableByProgIdInAnyCaseAndByClassId) {
  ClassRegistry registry(dir_);
  const auto entry = registry.Find("FEWN.TESTCOUNTER");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->class_id, "{6f1b2a3c-0000-4000-8000-000000000001}");
  // The entry must work from whatever directory a later client is started in.
  EXPECT_TRUE(entry->path.is_absolute());

  auto counter = CreateObject(registry, u"fewn.testcounter");
  EXPECT_EQ(counter->CallByName(u"Increment").ToInt32(), 1);
  auto same_class = CreateObject(registry, u"{6F1B2A3C-0000-4000-8000-000000000001}");
  // The first counter already stands at 1, so 0 shows that the second call made an object of its
  // own.
  EXPECT_EQ(same_class->Call(2).ToInt32(), 0);  // a new object
}

TEST_F(RegistryTest, UnknownOrUnloadableClassesFailInPlainWords) {
  ClassRegistry registry(dir_);
  try {
    CreateObject(registry, u"Example.Unregistered");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrClassNotRegistered);
    EXPECT_EQ(e.description(), u"Class not registered: Example.Unregistered");
  }
  // Registering does not require the library to exist; the missing file is noticed only when an
  // object is created.
  ASSERT_TRUE(registry
                  .Register({"{00000000-0000-4000-8000-0000000000ff}", "Fewn.Missing", ServerKind::InProcess,
                             dir_ / "libmissing.so", Threading::Main})
                  .ok());
  try {
    CreateObject(registry, u"Fewn.Missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrServerExecFailure);
    EXPECT_NE(e.description().find(u"Cannot load the server of Fewn.Missing"), std::u16string::npos);
  }
}

// A product and its test build may serve the same class ID in one process;
// each library's objects come from its own factory.
TEST_F(RegistryTest, TwoLibrariesServingOneClassIdEachCreateTheirOwnObjects) {
  // Lies inside dir_, so TearDown removes it too, yet is a separate registry in which the same
  // ProgID can name another library.
  const fs::path twin_dir = dir_ / "twin";
  ClassRegistry twin(twin_dir);
  ASSERT_TRUE(
      twin.Register({"{6f1b2a3c-0000-4000-8000-000000000001}", "Fewn.TestCounter", ServerKind::InProcess,
                     fs::path(FEWN_BUILD_DIR) / "lib" / "libfewn_test_server_twin.so", Threading::Free})
          .ok());
  EXPECT_EQ(CreateObject(ClassRegistry(dir_), u"Fewn.TestCounter")->CallByName(u"Module").ToText(), u"first");
  EXPECT_EQ(CreateObject(twin, u"Fewn.TestCounter")->CallByName(u"Module").ToText(), u"twin");
  // Repeated after the twin has been loaded, to show that the second library did not take over the
  // class ID from the first.
  EXPECT_EQ(CreateObject(ClassRegistry(dir_), u"Fewn.TestCounter")->CallByName(u"Module").ToText(), u"first");
}

TEST_F(RegistryTest, UnregisteringRemovesTheClass) {
  const std::string command = std::string("FEWN_CLASS_REGISTRY=") + dir_.string() + " " + FEWN_BUILD_DIR +
                              "/bin/fewn-regsvr -u " + FEWN_BUILD_DIR + "/lib/libfewn_test_server.so";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // A new ClassRegistry is opened after the command, so the answer comes from what it left in the
  // directory.
  EXPECT_FALSE(ClassRegistry(dir_).Find("Fewn.TestCounter"));
}

}  // namespace
}  // namespace fewn::automation
