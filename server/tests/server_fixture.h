// A fixture for tests that run the real DDE thread of this process: private
// temporary directories for the rendezvous, the buffer file, the settings
// store and the class registry, all pointed to through the environment (each
// test runs in a process of its own), and clean-up of the server object and
// its thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/automation/dispatch.h"
#include "server/dde_thread.h"
#include "server/st_interface.h"

namespace fewn::server::testing {

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/fewn-server-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    rendezvous_ = root_ / "dde";
    ASSERT_EQ(::mkdir(rendezvous_.c_str(), 0700), 0);
    buffer_dir_ = root_ / "buffer";
    registry_root_ = root_ / "registry";
    classes_ = root_ / "classes";
    std::filesystem::create_directories(registry_root_);
    std::filesystem::create_directories(classes_);
    ::setenv("FEWN_DDE_DIR", rendezvous_.c_str(), 1);
    ::setenv("FEWN_BUFFER_DIR", buffer_dir_.c_str(), 1);
    ::setenv("FEWN_REGISTRY_ROOT", registry_root_.c_str(), 1);
  }

  void TearDown() override {
    StopServer();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void StartServer() { server_ = MakeStInterface(); }
  void StopServer() {
    server_.reset();
    JoinEndedDDEThreads();
  }

  automation::Variant Call(std::u16string_view name, std::initializer_list<automation::Variant> args = {}) {
    return server_->CallByName(name, args);
  }
  int32_t Status() { return Call(u"GetStatus").ToInt32(); }

  std::filesystem::path root_;
  std::filesystem::path rendezvous_;
  std::filesystem::path buffer_dir_;
  std::filesystem::path registry_root_;
  std::filesystem::path classes_;
  automation::DispatchRef server_;
};

}  // namespace fewn::server::testing
