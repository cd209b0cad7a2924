/*
 * Checks that an object of a main-thread class, used from a worker thread, is created, called and
 * released on the main thread. The fixture registers the in-process test server in a directory of
 * its own and attaches the test's thread as the main one. That thread must then serve the worker's
 * calls in RunLoop until the worker calls Quit.
 */
#include "platform/automation/main_thread.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/automation/create.h"

namespace fewn::automation {
namespace {

namespace fs = std::filesystem;

// Formats the ID exactly as the test server's ThreadId member does, so that the two texts can be
// compared.
std::u16string CurrentThreadText() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  std::u16string text;
  for (char c : out.str()) text.push_back(static_cast<char16_t>(c));
  return text;
}

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fewn-mt-classes-" + std::to_string(::getpid()));
    const std::string command = std::string("FEWN_CLASS_REGISTRY=") + dir_.string() + " " + FEWN_BUILD_DIR +
                                "/bin/fewn-regsvr " + FEWN_BUILD_DIR + "/lib/libfewn_test_server.so";
    ASSERT_EQ(std::system(command.c_str()), 0);
    main_thread::Attach();
  }
  void TearDown() override {
    main_thread::Detach();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(MainThreadTest, ObjectCreatedFromAnotherThreadLivesAndRunsOnTheMainThread) {
  ClassRegistry registry(dir_);
  // Plain variables are enough here, as they are read only after the worker has been joined.
  std::u16string ran_on;
  int32_t count = 0;
  int32_t error_number = 0;
  int32_t error_line = 0;
  std::thread worker([&] {
    auto counter = CreateObject(registry, u"Fewn.TestCounter");
    counter->Call(1);
    count = counter->Call(1).ToInt32();
    ran_on = counter->Call(3).ToText();
    try {
      counter->Call(4);
    } catch (const Error& e) {
      error_number = e.number();
      error_line = e.line();
    }
    counter.reset();  // the release is carried to the main thread too
    main_thread::Quit();
  });
  // Must run before the join: the worker's calls wait for this thread, and joining first would
  // block both.
  EXPECT_TRUE(main_thread::RunLoop(std::chrono::seconds(30)));
  worker.join();
  main_thread::ProcessPending();
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ran_on, CurrentThreadText());
  EXPECT_EQ(error_number, 1234);
  EXPECT_EQ(error_line, 7);
}

TEST_F(MainThreadTest, CallsOnTheMainThreadItselfRunDirectly) {
  auto counter = CreateObject(ClassRegistry(dir_), u"Fewn.TestCounter");
  // No loop is running here, so a call that was queued instead of run directly would never return.
  EXPECT_EQ(counter->Call(3).ToText(), CurrentThreadText());
}

TEST_F(MainThreadTest, WaitingCallersFailWhenTheMainThreadStopsServing) {
  std::atomic<int32_t> number{0};
  std::thread worker([&] {
    try {
      main_thread::Run([] {});
    } catch (const Error& e) {
      number = e.number();
    }
  });
  // Give the worker time to queue its call, then stop serving without running it.
  while (number == 0) {
    // Nothing tells when the worker has queued its call, so Detach is repeated until the error
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main_thread::Detach();
  }
  worker.join();
  EXPECT_EQ(number, kErrWrongThread);
}

}  // namespace
}  // namespace fewn::automation
