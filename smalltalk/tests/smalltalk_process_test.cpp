// fewn-smalltalk as a process of its own, talked to with a bare fewn_dde
// instance that plays the integration server's listener "FEWN_Rose".
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/dde/dde.h"

namespace fewn::smalltalk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 20s;  // generous; reached only when something is broken

const std::string kExe = std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk";
const std::string kImage = std::string(FEWN_SOURCE_DIR) + "/examples/image.json";

std::string Msg(std::initializer_list<const char*> fields) {
  std::string out;
  for (const char* f : fields) {
    if (!out.empty()) out.push_back('\x02');
    out += f;
  }
  return out;
}

// A child process with its standard input writable and its output readable;
// killed and reaped on scope exit.
class Child {
 public:
  // Starts args[0] with the rest as its arguments. Standard output and error share one pipe, so
  // ReadUntil sees both.
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    EXPECT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      // The child keeps just the duplicates on 0, 1 and 2; a spare write end of its own input
      // would keep it from ever seeing the end of input.
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // execv takes a null-ended array, does no path search and returns only on failure. _exit
      // then leaves without running the test program's exit handlers in the child.
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent must close the child's ends: with its own copy of out[1] open, reading would not
    // end when the child exits.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Wait sets pid_ to -1 after reaping, so a number the system may have given to another process
  // is not killed here.
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Write(const std::string& text) {
    ASSERT_EQ(write(stdin_, text.data(), text.size()), (ssize_t)text.size());
  }
  // Reads output until a line starting with `prefix` came (or the output ends).
  std::string ReadUntil(const std::string& prefix) {
    std::string all;
    char c;
    std::string line;
    while (read(stdout_, &c, 1) == 1) {
      all.push_back(c);
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line.rfind(prefix, 0) == 0) return all;
      line.clear();
    }
    return all;
  }
  // Blocks until the child ends and returns the raw status, to be taken apart with WIFEXITED and
  // WEXITSTATUS; -1 if there is no child left to wait for.
  int Wait() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// Plays Rose in this process. The callbacks append to received_ and requests_ together, so an
// index means the same message in both.
class SmalltalkProcessTest : public ::testing::Test {
 protected:
  SmalltalkProcessTest() {
    std::string templ = (fs::temp_directory_path() / "fewn-st-proc-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    dde::Callbacks cb;
    cb.on_connect = [this](dde::Conversation, std::string_view, std::string_view topic) {
      topics_.emplace_back(topic);
      return true;
    };
    cb.on_execute = [this](dde::Conversation, std::string_view data, dde::RequestId request) {
      received_.emplace_back(data);
      requests_.push_back(request);
      return true;
    };
    dde::Options options;
    // A directory for each test keeps its services apart from those of other tests and of a
    // running system.
    options.rendezvous_directory = dir_;
    options.connect_timeout = kLong;
    const Status made = dde::Instance::Create(cb, options, rose_);
    EXPECT_TRUE(made.ok()) << made.message();
    // Registered before a test starts a child, because the serving process connects to this
    // service at its start.
    const Status registered = rose_->RegisterService("FEWN_Rose");
    EXPECT_TRUE(registered.ok()) << registered.message();
  }
  ~SmalltalkProcessTest() override {
    // The callbacks write to members that are destroyed before rose_ would be, so the instance is
    // dropped first, and before its directory is removed.
    rose_.reset();
    fs::remove_all(dir_);
  }
  // Serves FEWN_Rose until `count` messages have arrived.
  void AwaitMessages(std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + kLong;
         received_.size() < count && std::chrono::steady_clock::now() < until;)
      rose_->ServeFor(20ms);
  }
  std::vector<std::string> Args(std::vector<std::string> tail) {
    std::vector<std::string> args{kExe, kImage, "--dde-dir", dir_.string()};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  }

  fs::path dir_;
  std::unique_ptr<dde::Instance> rose_;
  std::vector<std::string> received_;
  std::vector<dde::RequestId> requests_;
  std::vector<std::string> topics_;
};

TEST_F(SmalltalkProcessTest, AnswersARequestAndSendsCommandsToRose) {
  Child smalltalk(Args({"serve", "--no-answer", "REQUESTCLASSTYPE"}));
  EXPECT_NE(smalltalk.ReadUntil("serving").find("serving FEWN_Smalltalk"), std::string::npos);
  for (auto until = std::chrono::steady_clock::now() + kLong;
       topics_.empty() && std::chrono::steady_clock::now() < until;)
    rose_->ServeFor(20ms);
  EXPECT_EQ(topics_, std::vector<std::string>{"tamsel"});  // it connected to us at start

  dde::Conversation conv = dde::kNoConversation;
  const Status connected = rose_->Connect("FEWN_Smalltalk", "tamsel", conv);
  ASSERT_TRUE(connected.ok()) << connected.message();
  auto request = Msg({"REQUEST", "REQUESTCLASSES", "Support"}) + std::string(2, '\0');
  // The acknowledgement is the result of Execute; the answer comes later as a transaction of its
  // own, which AwaitMessages serves.
  EXPECT_EQ(rose_->Execute(conv, request, kLong, 4711), dde::Ack::kAcknowledged);
  AwaitMessages(1);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], Msg({"REPLY", "CLASSES", "Point"}) + std::string(2, '\0'));
  EXPECT_EQ(requests_[0], 4711);  // the answer names its request

  // The hooked key is acknowledged and never answered; the next one is.
  auto hooked = Msg({"REQUEST", "REQUESTCLASSTYPE", "Circle"}) + std::string(2, '\0');
  EXPECT_EQ(rose_->Execute(conv, hooked, kLong), dde::Ack::kAcknowledged);
  EXPECT_EQ(
      rose_->Execute(conv, Msg({"REQUEST", "QUERYEXISTENCECLASS", "Circle"}) + std::string(2, '\0'), kLong),
      dde::Ack::kAcknowledged);
  // The hooked request went out first, so had it been answered, that answer would now stand at
  // index 1 in place of TRUE.
  AwaitMessages(2);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[1], Msg({"REPLY", "TRUE"}) + std::string(2, '\0'));

  // A command line on standard input goes to Rose as a command message.
  smalltalk.Write("EXPORTCLASSES Circle Shapes \"\" \"\"\n");
  AwaitMessages(3);
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(received_[2],
            Msg({"EXECUTE", "EXPORTCLASSES", "Circle", "Shapes", "", ""}) + std::string(2, '\0'));

  // A one-shot sender beside the serving process only sends.
  Child sender(Args({"send", "ACK_GENERATE"}));
  // Wait blocks without serving FEWN_Rose, so the message has to be received before the sender's
  // end is awaited.
  AwaitMessages(4);
  EXPECT_EQ(WEXITSTATUS(sender.Wait()), 0);
  ASSERT_EQ(received_.size(), 4u);
  EXPECT_EQ(received_[3], Msg({"EXECUTE", "ACK_GENERATE"}) + std::string(2, '\0'));
  // So does one given no image at all.
  Child bare({kExe, "--dde-dir", dir_.string(), "send", "SHOWCLASS", "Circle", "Shapes", "SpecEditor"});
  AwaitMessages(5);
  EXPECT_EQ(WEXITSTATUS(bare.Wait()), 0);
  ASSERT_EQ(received_.size(), 5u);
  EXPECT_EQ(received_[4],
            Msg({"EXECUTE", "SHOWCLASS", "Circle", "Shapes", "SpecEditor"}) + std::string(2, '\0'));

  smalltalk.Write(".quit\n");
  int status = smalltalk.Wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Exit status 2 stands for an image or command line that cannot be used, 1 for code that does not
// load, and 0 for success, help included.
TEST_F(SmalltalkProcessTest, BadImagesAndBadCommandLinesFailClearly) {
  fs::path bad = dir_ / "bad.json";
  { std::ofstream(bad) << "{\"classes\": [{\"name\": \"C\"}]}"; }
  Child check({kExe, bad.string(), "check"});
  std::string out = check.ReadUntil("never");
  EXPECT_EQ(WEXITSTATUS(check.Wait()), 2);
  // 1:14 is the opening brace of the class entry that lacks the field, not the place where the
  // field would go.
  EXPECT_NE(out.find("bad.json:1:14: classes[0] \"C\": missing \"package\""), std::string::npos) << out;
  Child no_image({kExe, "serve"});
  out = no_image.ReadUntil("never");
  EXPECT_EQ(WEXITSTATUS(no_image.Wait()), 2);
  EXPECT_NE(out.find("serve needs an image file"), std::string::npos) << out;
  // A file-in that does not load: status 1, the fault with its line.
  fs::path code = dir_ / "GeneratedCode.st";
  {
    std::ofstream(code)
        << "RoseCodeGeneratorInterface generatePackage: 'A'!\nRoseCodeGeneratorInterface fly!\n";
  }
  Child load({kExe, kImage, "load", code.string()});
  out = load.ReadUntil("never");
  EXPECT_EQ(WEXITSTATUS(load.Wait()), 1);
  EXPECT_NE(
      out.find(
          "GeneratedCode.st:2:28: RoseCodeGeneratorInterface does not understand #fly; nothing was loaded"),
      std::string::npos)
      << out;
  Child help({kExe, "--help"});
  std::string help_text = help.ReadUntil("never");
  EXPECT_EQ(WEXITSTATUS(help.Wait()), 0);
  for (const char* word :
       {"serve", "send", "--no-answer", "--late-answer", "--wrong-key", "--answer-false", "--refuse"})
    EXPECT_NE(help_text.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace fewn::smalltalk
