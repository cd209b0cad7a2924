// A fixture for tests that run the real DDE thread of this process: private
// temporary directories for the rendezvous, the buffer file, the settings
// store and the class registry, all pointed to through the environment (each
// test runs in a process of its own), and clean-up of the server object and
// its thread.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "contracts/add_in.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/registry/registry.h"
#include "server/dde_thread.h"
#include "server/st_interface.h"
#include "server/tests/fake_smalltalk.h"

namespace fewn::server::testing {

// An add-in that names its registry key ("Ferrowen") for Start, or fails to.
class KeyedAddIn : public automation::DispatchImpl<KeyedAddIn> {
 public:
  static const automation::MemberTable<KeyedAddIn>& Members() {
    static const auto table = automation::MemberTable<KeyedAddIn>().Method(
        contracts::add_in::member::kGetRegistryKey, u"GetRegistryKey",
        [](KeyedAddIn& self, automation::Args) -> automation::Variant {
          if (self.fail) automation::Raise(automation::kErrFail, u"no key today");
          return automation::Variant(u"Ferrowen");
        });
    return table;
  }
  bool fail = false;
};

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
    // Nothing is created from the build-tree class registry behind a test's
    // back; tests that want the add-in's class register a double here.
    ::setenv("FEWN_CLASS_REGISTRY", classes_.c_str(), 1);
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

  // Short timeouts the way a user sets them: writes the key under which
  // Start finds them, then calls Start.
  void StartWithTimeouts(uint32_t request_ms, uint32_t transaction_ms) {
    registry::Key key;
    ASSERT_TRUE(registry::Store(registry_root_).Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
    ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", request_ms).ok());
    ASSERT_TRUE(key.WriteDword("RoseTransactionTimeout", transaction_ms).ok());
    EXPECT_EQ(Call(u"Start", {automation::Variant(),
                              automation::Variant(automation::DispatchRef(std::make_shared<KeyedAddIn>()))}),
              automation::Variant(true));
  }

  std::filesystem::path root_;
  std::filesystem::path rendezvous_;
  std::filesystem::path buffer_dir_;
  std::filesystem::path registry_root_;
  std::filesystem::path classes_;
  automation::DispatchRef server_;
};

// The fields joined by the separator 0x02.
inline std::string Fields(std::initializer_list<std::string_view> fields) {
  std::string out;
  bool first = true;
  for (auto f : fields) {
    if (!first) out += '\x02';
    out += f;
    first = false;
  }
  return out;
}

// With a scripted Smalltalk side that answers each whole message as told.
class PeerFixture : public ServerFixture {
 protected:
  // Answers are looked up by the whole message received. Without
  // `name_requests` they name no request, as an older peer's.
  void StartPeer(bool name_requests = true) {
    peer_ = std::make_unique<FakeSmalltalk>(
        rendezvous_,
        [this](const std::string& message) {
          std::lock_guard lock(mutex_);
          const auto it = answers_.find(message);
          return it == answers_.end() ? std::vector<FakeAnswer>() : it->second;
        },
        "FEWN", name_requests);
  }
  // `message` is answered with `answers`, sent one after the other.
  void Answer(const std::string& message, std::initializer_list<std::string> answers) {
    std::lock_guard lock(mutex_);
    auto& list = answers_[message];
    list.clear();
    for (const auto& a : answers) list.push_back({a});
  }
  void Answer(const std::string& message, std::string answer) { Answer(message, {std::move(answer)}); }
  // Starts the server and waits until it has announced its buffer file.
  void Connect() {
    StartServer();
    ASSERT_TRUE(peer_->WaitForReceived(1));
    ASSERT_FALSE(peer_->BufferPath().empty());
  }
  std::string LastReceived() {
    const auto all = peer_->Received();
    return all.empty() ? std::string() : all.back();
  }
  void TearDown() override {
    StopServer();
    peer_.reset();
    ServerFixture::TearDown();
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<FakeAnswer>> answers_;
  std::unique_ptr<FakeSmalltalk> peer_;
};

}  // namespace fewn::server::testing
