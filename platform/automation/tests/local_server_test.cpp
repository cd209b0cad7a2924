// Local servers across real processes: the test server and client are
// executables of the build tree, registered in a class registry of the test's
// own.
#include "platform/automation/local_server.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "platform/automation/create.h"
#include "platform/automation/local_server_wire.h"
#include "platform/base/text.h"

// POSIX leaves the declaration of this array to the program; the tests below walk it to pass their
// own environment on to the processes they spawn.
extern char** environ;

namespace fewn::automation {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Must equal the class ID in test_local_server.cpp character for character, because that server
// compares the ID it is asked for with its own and returns no object when they differ.
constexpr const char* kClassId = "{6f1b2a3c-0000-4000-8000-000000000002}";
constexpr const char16_t* kProgId = u"Fewn.TestLocalRecorder";
const std::u16string kEnded = u"The server process of Fewn.TestLocalRecorder has ended";

std::string BuildBin(const char* name) { return std::string(FEWN_BUILD_DIR) + "/bin/" + name; }

// Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
// has waited for still exists as a zombie, so this is true only once it has been reaped as well. A
// refusal for lack of permission counts as still there.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for `pid` to end; it may be our child (then it is reaped here) or
// already reaped by its parent.
bool EndsWithin(pid_t pid, milliseconds timeout, int* status) {
  // The steady clock keeps the timeout right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The order matters: waitpid must come first to collect the exit status of a child of ours.
    // When someone else has reaped the process, only the second check succeeds and *status keeps
    // the value the caller gave it.
    if (::waitpid(pid, status, WNOHANG) == pid) return true;
    if (ProcessGone(pid)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Runs a call that is expected to fail and hands back its Error, so that number, description and
// line can be checked separately. Exceptions that are not an Error pass through and fail the test.
Error CallFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e;
  }
  // A call that succeeds is recorded as a failure without stopping the test; the Error numbered 0
  // merely lets the caller's comparisons go on.
  ADD_FAILURE() << "the call did not fail";
  return Error(0, u"");
}

class LocalServerTest : public ::testing::Test {
 protected:
  // The process ID in the directory name keeps test processes running at the same time out of each
  // other's registries.
  LocalServerTest()
      : dir_(fs::temp_directory_path() / ("fewn-local-" + std::to_string(::getpid()))), registry_(dir_) {}

  void SetUp() override {
    // Process IDs are reused, so a directory left by an earlier run that was cut short may bear
    // the same name; its entries must go before the class is registered.
    fs::remove_all(dir_);
    ASSERT_TRUE(registry_
                    .Register({kClassId, "Fewn.TestLocalRecorder", ServerKind::Local,
                               BuildBin("fewn_test_local_server"), Threading::Free})
                    .ok());
  }
  void TearDown() override { fs::remove_all(dir_); }

  DispatchRef Create() { return CreateObject(registry_, kProgId); }

  // Declared before registry_, which is constructed from it; members are initialized in the order
  // of their declaration.
  fs::path dir_;
  ClassRegistry registry_;
};

TEST_F(LocalServerTest, CallsCrossInTheOrderTheyAreMadeWithTheirResults) {
  auto recorder = Create();
  EXPECT_GT(LocalServerProcessId(recorder), 0);
  // The member is registered as "Append", so this also shows that names are matched without regard
  // to case.
  EXPECT_EQ(recorder->GetIdOfName(u"APPEND"), 1);
  recorder->Call(1, {u"a"});
  recorder->Call(1, {u"b"});
  // Append returns the whole log, not just its argument. Getting "abc" therefore proves that the
  // two calls before it, whose results were dropped, ran first and in order.
  EXPECT_EQ(recorder->Call(1, {u"c"}).ToText(), u"abc");
  recorder->Put(7, int32_t{41});
  EXPECT_EQ(recorder->Get(7).ToInt32(), 41);
  EXPECT_EQ(recorder->Call(8, {int32_t{1}, u"two", true}).ToInt32(), 3);
  // The server answers with its own getpid(), which ties the ID known on the client side to the
  // process that really serves the calls.
  EXPECT_EQ(recorder->Call(5).ToInt32(), LocalServerProcessId(recorder));

  // Calls from several threads are served one at a time: every answer
  // belongs to its own request, so the log lengths they see are all distinct.
  std::vector<size_t> lengths;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // The call is made outside the lock, so that the four threads really compete for the
        // server; the mutex guards only the vector.
        const size_t n = recorder->Call(1, {u"x"}).ToText().size();
        std::lock_guard lock(mutex);
        lengths.push_back(n);
      }
    });
  for (auto& t : threads) t.join();
  std::sort(lengths.begin(), lengths.end());
  ASSERT_EQ(lengths.size(), 100u);
  // The log holds "abc" when the threads start, and 100 appends of one character take it from 4 to
  // 103. Sorted, entry 0 must be 4 and entry 99 must be 103; a lost, doubled or swapped answer
  // breaks the sequence.
  for (size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(lengths[i], 4 + i);
}

TEST_F(LocalServerTest, MembersRunOnTheServersLoopThreadBetweenItsEvents) {
  auto recorder = Create();
  // A member that is busy for 100 ms sees none of the 5 ms ticks meanwhile;
  // between calls the ticks go on, on the thread that serves the calls.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(recorder->Call(11, {int32_t{100}}).ToBool());
  // The tick count is taken after the busy calls, and two further ticks are awaited. The generous
  // deadline only bounds the failing case, since the loop ends as soon as they have been seen.
  const int32_t before = recorder->Call(10).ToInt32();
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (recorder->Call(10).ToInt32() < before + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_GE(recorder->Call(10).ToInt32(), before + 2) << "the loop's timer did not run between calls";
  // Asked last on purpose: the member compares the thread of the latest tick with its own, so it
  // can be true only after at least one tick has run.
  EXPECT_TRUE(recorder->Call(12).ToBool());
}

TEST_F(LocalServerTest, EveryValueKindCrossesUnchanged) {
  auto recorder = Create();
  // The integers are the limits of their types, and the texts include an empty one, characters
  // beyond 16 bits and an embedded null. That last text needs its explicit length of 8 (4 + 1 +
  // 3), as a plain literal would end at the null.
  const Variant values[] = {
      Variant(),
      Variant(true),
      Variant(false),
      Variant(std::numeric_limits<int16_t>::min()),
      Variant(std::numeric_limits<int16_t>::max()),
      Variant(std::numeric_limits<int32_t>::min()),
      Variant(std::numeric_limits<int32_t>::max()),
      Variant(u""),
      Variant(u"Gr\u00fc\u00dfe \u2603 \U0001F600"),
      Variant(std::u16string(u"with\0nul", 8)),
      Variant(TextArray{}),
      Variant(TextArray{u"a", u"", u"\u00df"}),
      // Larger than a socket takes at once, both ways.
      Variant(std::u16string(300000, u'x')),
      Variant(TextArray(2000, std::u16string(100, u'y'))),
  };
  for (const auto& v : values) {
    SCOPED_TRACE(static_cast<int>(v.type()));
    const Variant back = recorder->Call(2, {v});
    // Checked apart from the value, so that a 16-bit integer returning as a 32-bit one is noticed
    // however == treats the two.
    EXPECT_EQ(back.type(), v.type());
    EXPECT_EQ(back, v);
  }
}

TEST_F(LocalServerTest, ObjectReferencesDoNotCrossEitherWay) {
  auto recorder = Create();
  // Here the reference is an argument, while member 9 below returns one as its result, so the
  // refusal is tried once in each direction.
  EXPECT_EQ(CallFailure([&] { recorder->Call(2, {Variant(recorder)}); }).number(), kErrDispTypeMismatch);
  EXPECT_EQ(CallFailure([&] { recorder->Call(9); }).number(), kErrDispTypeMismatch);
  // The log contains this text alone, so the refused calls left both the channel and the object's
  // state as they were.
  EXPECT_EQ(recorder->Call(1, {u"still serving"}).ToText(), u"still serving");
}

TEST_F(LocalServerTest, AutomationErrorsComeBackWithNumberDescriptionAndLine) {
  auto recorder = Create();
  const Error failed = CallFailure([&] { recorder->Call(3); });
  EXPECT_EQ(failed.number(), 1234);
  EXPECT_EQ(failed.description(), u"failed on purpose");
  EXPECT_EQ(failed.line(), 7);
  const Error unknown = CallFailure([&] { recorder->GetIdOfName(u"Nope"); });
  EXPECT_EQ(unknown.number(), kErrUnknownName);
  EXPECT_EQ(unknown.description(), u"Unknown name: Nope");
  EXPECT_EQ(CallFailure([&] { recorder->Call(99); }).number(), kErrMemberNotFound);
  // Append requires exactly one argument and checks this before it touches the log, which is why
  // the next call finds the log empty and gets just "ok".
  EXPECT_EQ(CallFailure([&] { recorder->Call(1); }).number(), kErrBadParamCount);
  EXPECT_EQ(recorder->Call(1, {u"ok"}).ToText(), u"ok");  // errors leave the server serving
}

TEST_F(LocalServerTest, AServerThatEndsTurnsTheCallInFlightAndEveryLaterCallIntoAnError) {
  const struct {
    const char* how;
    bool from_outside;
  } cases[] = {{"ends inside a member", false}, {"killed from outside", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto recorder = Create();
    const pid_t pid = LocalServerProcessId(recorder);
    if (c.from_outside) {
      // Nothing waits for the process to go, so the first call in the loop below has to find out
      // by itself that its server has died.
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    } else {
      // Member 4 leaves through _exit(3) without answering, so the client is waiting for a result
      // when the channel closes.
      const Error in_flight = CallFailure([&] { recorder->Call(4, {int32_t{3}}); });
      EXPECT_EQ(in_flight.number(), kErrServerDied);
      EXPECT_EQ(in_flight.description(), kEnded);
    }
    // The first round may be the one that discovers the end; the second shows that the failure is
    // lasting and keeps its number and text.
    for (int i = 0; i < 2; ++i) {
      const Error later = CallFailure([&] { recorder->Call(1, {u"x"}); });
      EXPECT_EQ(later.number(), kErrServerDied);
      EXPECT_EQ(later.description(), kEnded);
    }
    EXPECT_EQ(CallFailure([&] { recorder->GetIdOfName(u"Append"); }).number(), kErrServerDied);
    // A zombie would still count as existing, so this holds only if the client side has also
    // waited for its child.
    EXPECT_TRUE(ProcessGone(pid)) << "the ended server was not reaped";
  }
}

// An answer that cannot be read (cut short, an unknown tag, bytes left over)
// stops the server and raises the "server died" error, for either kind of
// call; it never escapes as a wire exception.
TEST_F(LocalServerTest, OneWayCallsRunInOrderWithTheCallsThatWait) {
  auto recorder = Create();
  recorder->CallOneWay(1, {u"a"});
  recorder->CallOneWay(1, {u"b"});
  EXPECT_EQ(recorder->Call(1, {u"c"}).ToText(), u"abc");
  for (int i = 0; i < 1000; ++i) recorder->CallOneWay(1, {u"x"});
  EXPECT_EQ(recorder->Call(1, {u"d"}).ToText(), u"abc" + std::u16string(1000, u'x') + u"d");
}

// On one CPU one-way calls wait in the client for the next call that waits,
// which sends them in front of itself, in order; many are sent at once, and
// a last one with nothing after it reaches the server by itself.
TEST_F(LocalServerTest, OnOneCpuOneWayCallsWaitForTheNextCallButNeverLong) {
  cpu_set_t cpus, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &cpus)) {
      CPU_SET(cpu, &one);
      break;
    }
  // Before the first call: the client and its server see one CPU.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  auto recorder = Create();
  const pid_t pid = LocalServerProcessId(recorder);
  recorder->CallOneWay(1, {u"a"});
  recorder->CallOneWay(1, {u"b"});
  EXPECT_EQ(recorder->Call(1, {u"c"}).ToText(), u"abc");
  for (int i = 0; i < 5000; ++i) recorder->CallOneWay(1, {u"x"});
  EXPECT_EQ(recorder->Call(1, {u"d"}).ToText(), u"abc" + std::u16string(5000, u'x') + u"d");

  recorder->CallOneWay(4, {int32_t{3}});  // the server ends itself
  auto ended = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name_end = text.rfind(')');
    return name_end == std::string::npos || text.substr(name_end + 2, 1) == "Z";
  };
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(ended()) << "the one-way call never left the client";
  ::sched_setaffinity(0, sizeof cpus, &cpus);
}

// A one-way call's failure comes back with its number, description and line
// at the next call that waits (which has run as well), once; a flood of
// failing one-way calls from a client that reads nothing meanwhile neither
// blocks either side nor raises more than the first.
TEST_F(LocalServerTest, AOneWayFailureIsRaisedOnceByTheNextCallThatWaits) {
  const struct {
    const char* what;
    int failing;
  } cases[] = {{"one failure", 1}, {"a flood of failures", 50000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto recorder = Create();
    for (int i = 0; i < c.failing; ++i) recorder->CallOneWay(3);
    recorder->CallOneWay(1, {u"a"});
    const Error failed = CallFailure([&] { recorder->Call(1, {u"b"}); });
    EXPECT_EQ(failed.number(), 1234);
    EXPECT_EQ(failed.description(), u"failed on purpose");
    EXPECT_EQ(failed.line(), 7);
    EXPECT_EQ(recorder->Call(1, {u"c"}).ToText(), u"abc");
    recorder->CallOneWay(3);
    EXPECT_EQ(CallFailure([&] { recorder->GetIdOfName(u"Echo"); }).number(), 1234);
  }
}

TEST_F(LocalServerTest, AServerThatEndsAfterOneWayCallsIsReportedByTheNextCallThatWaits) {
  const struct {
    const char* how;
    bool from_outside;
  } cases[] = {{"ends inside a one-way call", false}, {"killed from outside", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto recorder = Create();
    const pid_t pid = LocalServerProcessId(recorder);
    if (c.from_outside)
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    else
      recorder->CallOneWay(4, {int32_t{3}});
    // The sends may still find the channel open or already broken: neither
    // is raised here.
    for (int i = 0; i < 3; ++i) recorder->CallOneWay(1, {u"x"});
    const Error ended = CallFailure([&] { recorder->Call(1, {u"x"}); });
    EXPECT_EQ(ended.number(), kErrServerDied);
    EXPECT_EQ(ended.description(), kEnded);
    // Once known, the end is raised at once, by either kind of call.
    EXPECT_EQ(CallFailure([&] { recorder->CallOneWay(1, {u"x"}); }).description(), kEnded);
    EXPECT_TRUE(ProcessGone(pid)) << "the ended server was not reaped";
  }
}

// An answer that cannot be read (cut short, an unknown tag, bytes left over)
// stops the server and raises the "server died" error, for either kind of
// call; it never escapes as a wire exception.
TEST_F(LocalServerTest, AnAnswerThatCannotBeReadStopsTheServer) {
  const std::u16string kStopped =
      u"The server process of Fewn.TestLocalRecorder sent an answer that cannot be read and was stopped";
  // SendFrames converts its text to UTF-8, where only units up to 0x7f become a single byte. The
  // frames keep below that limit so that each unit here is exactly one byte on the channel.
  auto bytes = [](std::initializer_list<char16_t> units) { return std::u16string(units); };
  // The intact forms are 'D' with a four-byte ID and 'V' with a tag and its data. In the last case
  // the length bytes 0x7f, 0, 0, 0 announce 127 bytes of text, but only two follow.
  const struct {
    const char* what;
    std::u16string frame;  // the answer the next call reads
    bool by_name;
  } cases[] = {
      {"dispatch ID cut short", bytes({'D', 1, 2}), true},
      {"dispatch ID with bytes left over", bytes({'D', 1, 0, 0, 0, 'x'}), true},
      {"value of an unknown tag", bytes({'V', 9}), false},
      {"text longer than its answer", bytes({'V', 4, 0x7f, 0, 0, 0, 'a', 'b'}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto recorder = Create();
    const pid_t pid = LocalServerProcessId(recorder);
    // An empty value answers SendFrames itself; the next frame answers the
    // call after it.
    recorder->Call(13, {Variant(bytes({'V', 0})), Variant(c.frame)});
    // The two kinds of call expect different answers: a name lookup reads a 'D' frame and an
    // invocation a 'V' frame. Each broken frame must meet the call that would parse it.
    const Error stopped = CallFailure([&] {
      if (c.by_name)
        recorder->GetIdOfName(u"Echo");
      else
        recorder->Call(2, {u"x"});
    });
    EXPECT_EQ(stopped.number(), kErrServerDied);
    EXPECT_EQ(stopped.description(), kStopped);
    // Only the call that met the bad answer reports that the server was stopped; later ones find
    // it ended. The real answer of SendFrames, still queued behind the bad frame, must not be
    // taken for theirs.
    EXPECT_EQ(CallFailure([&] { recorder->Call(2, {u"x"}); }).description(), kEnded);
    EXPECT_TRUE(ProcessGone(pid)) << "the stopped server was not reaped";
  }
}

TEST_F(LocalServerTest, ReleasingTheLastReferenceEndsTheProcess) {
  auto recorder = Create();
  const pid_t pid = LocalServerProcessId(recorder);
  auto second = recorder;
  recorder.reset();
  EXPECT_EQ(second->Call(1, {u"alive"}).ToText(), u"alive");
  second.reset();
  // Checked at once, without EndsWithin: releasing the last reference has to return only after the
  // process has ended and been reaped.
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(LocalServerTest, AServerThatOutstaysItsClientIsKilledAfterTheGracePeriod) {
  auto recorder = Create();
  const pid_t pid = LocalServerProcessId(recorder);
  // Member 6 sets a flag that keeps the server's main function sleeping in an endless loop after
  // it has stopped serving, so it never exits by itself.
  recorder->Call(6);  // the server will keep running after its client goes
  recorder.reset();
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(LocalServerTest, TheServerEndsItselfWhenItsClientProcessIsKilled) {
  // Orphans are re-parented to this process, so it can see how they end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int out[2];
  // With close-on-exec on both ends the client inherits neither; it gets only the copy on
  // descriptor 1, for which dup2 leaves the flag off.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env;
  // An inherited registry setting is left out instead of being followed by a second one, because
  // with duplicate names a lookup may find the first.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("FEWN_CLASS_REGISTRY=")) env.emplace_back(*e);
  env.push_back("FEWN_CLASS_REGISTRY=" + dir_.string());
  // The pointers refer into the strings of env, so they are taken only after its last push_back;
  // growing the vector could move the strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = BuildBin("fewn_test_local_client"), prog = "fewn.testlocalrecorder";
  char* argv[] = {exe.data(), prog.data(), nullptr};
  pid_t client = 0;
  ASSERT_EQ(::posix_spawn(&client, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // Read byte by byte up to the newline, as the client keeps its output open while it holds the
  // object and end of file would not come.
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  ::close(out[0]);
  // A client that failed before printing leaves the line empty, which becomes 0. That is asserted
  // only after the client has been killed and reaped, so a failure leaves no client behind.
  const pid_t server = line.empty() ? 0 : std::stoi(line);
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  ASSERT_GT(server, 0) << "the client did not report its server";

  int status = 0;
  const bool ended = EndsWithin(server, seconds(60), &status);
  if (!ended) {
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the server outlived its client";
  // The server must have left through its own exit path with code 0; an end by a signal fails
  // WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// With no delay the signal arrives while the server may still be finishing the call; after 200 ms
// it should be back waiting in its loop.
TEST_F(LocalServerTest, TermAndHangUpEndTheServerCleanlyWhetherIdleOrBetweenCalls) {
  const struct {
    const char* when;
    int signal;
    milliseconds after_call;
  } cases[] = {
      {"SIGTERM right after a call", SIGTERM, milliseconds(0)},
      {"SIGHUP right after a call", SIGHUP, milliseconds(0)},
      {"SIGTERM while idle", SIGTERM, milliseconds(200)},
      {"SIGHUP while idle", SIGHUP, milliseconds(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    auto recorder = Create();
    const pid_t pid = LocalServerProcessId(recorder);
    EXPECT_EQ(recorder->Call(1, {u"x"}).ToText(), u"x");
    std::this_thread::sleep_for(c.after_call);
    ASSERT_EQ(::kill(pid, c.signal), 0);
    int status = 0;
    // The server is a child of this process, so this wait usually reaps it before the client side
    // looks. The call at the end shows that the proxy still reports an ended server.
    const bool ended = EndsWithin(pid, seconds(30), &status);
    if (!ended) ::kill(pid, SIGKILL);
    ASSERT_TRUE(ended) << "the server did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(CallFailure([&] { recorder->Call(1, {u"x"}); }).description(), kEnded);
  }
}

// The test server started by hand on a socketpair, so that the test can cut
// its requests into sends of its own choosing.
class RawChannel {
 public:
  RawChannel() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    fd_ = pair[0];
    // If the server's end already were descriptor 3, duplicating it onto itself could leave
    // close-on-exec set and the server would start without a channel. Asking for 4 or higher rules
    // that out.
    const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 4);  // dup2 onto 3 then clears close-on-exec
    ::close(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, 3);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kLocalServerFdVariable) + "=3");
    env.push_back(std::string(kLocalServerClassVariable) + "=" + kClassId);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = BuildBin("fewn_test_local_server"), flag = kLocalServerArgument;
    char* argv[] = {exe.data(), flag.data(), nullptr};
    // The value of pid_ is unspecified after a failed spawn; 0 keeps the destructor from waiting
    // for or killing a process that was never started.
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
  }
  ~RawChannel() {
    // The channel is closed before the wait because its closing is what tells the server to end;
    // the other way round, the wait would run to its limit.
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0 && !EndsWithin(pid_, seconds(30), nullptr)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Everything goes out in one send, since the cutting is the caller's business. MSG_NOSIGNAL
  // turns a server that is gone into a false result instead of a SIGPIPE that would end the test.
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // The payload of the next frame from the server; empty when there is none.
  std::string Receive() {
    char header[wire::kFrameHeaderBytes];
    // MSG_WAITALL collects a header that arrives in pieces. A closed channel or a frame cut short
    // gives an empty payload.
    if (::recv(fd_, header, sizeof header, MSG_WAITALL) != sizeof header) return {};
    std::string payload(wire::FrameLength(header), '\0');
    if (::recv(fd_, payload.data(), payload.size(), MSG_WAITALL) != static_cast<ssize_t>(payload.size()))
      return {};
    return payload;
  }

 private:
  int fd_ = -1;
  pid_t pid_ = 0;
};

std::string InvokeFrame(DispId id, std::initializer_list<Variant> args) {
  wire::Writer request(wire::MessageType::Invoke);
  wire::WriteInvoke(request, id, InvokeKind::Method, Args(args.begin(), args.size()));
  return std::string(request.Frame());
}

TEST_F(LocalServerTest, RequestsAreServedHoweverTheyAreCutIntoSends) {
  RawChannel channel;
  // The server announces itself before any request, so this frame must be taken off the channel
  // first, or each later answer would be read one too early.
  ASSERT_EQ(wire::Reader(channel.Receive()).Type(), wire::MessageType::Ready);
  // Only reads an answer; the request for member 10 must have been sent before, once for each use.
  auto ticks = [&] { return wire::ReadValueAnswer(channel.Receive()).ToInt32(); };

  // Cut inside the header and inside the payload: the loop's 5 ms timer
  // goes on while the rest is missing.
  const std::string frame = InvokeFrame(10, {});
  // The frame starts with a four-byte length, so 2 cuts inside the header and 7 leaves three bytes
  // of the payload in the first send.
  for (size_t cut : {size_t{2}, size_t{7}}) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(channel.Send(frame));
    const int32_t before = ticks();
    ASSERT_TRUE(channel.Send(frame.substr(0, cut)));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(channel.Send(frame.substr(cut)));
    // A 5 ms timer can tick about 60 times in the 300 ms pause; asking for only 5 leaves room for
    // a slow machine.
    EXPECT_GE(ticks(), before + 5) << "the loop waited for the rest of the request";
  }

  // Two requests in one send are answered one after the other, in order.
  ASSERT_TRUE(channel.Send(InvokeFrame(1, {u"a"}) + InvokeFrame(1, {u"b"})));
  EXPECT_EQ(wire::ReadValueAnswer(channel.Receive()).ToText(), u"a");
  EXPECT_EQ(wire::ReadValueAnswer(channel.Receive()).ToText(), u"ab");
}

TEST_F(LocalServerTest, StartFailuresAreReportedInPlainWords) {
  // The three cases fail at successive stages: the program cannot be executed, it runs but ends
  // without reporting ready, and it starts properly but returns no object for the class ID.
  const struct {
    const char* prog_id;
    fs::path path;
    const char16_t* expected;
  } cases[] = {
      {"Fewn.Missing", dir_ / "no-such-server", u"No such file or directory"},
      {"Fewn.NotAServer", "/bin/true", u"it ended before it was ready (exit status 0)"},
      {"Fewn.WrongClass", BuildBin("fewn_test_local_server"), u"does not serve class"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prog_id);
    // The suffixes 10, 11 and 12 complete the twelve digits of the last group and give each case
    // its own ID, none of them the one the test server serves.
    const std::string id = "{6f1b2a3c-0000-4000-8000-0000000001" + std::to_string(10 + n++) + "}";
    ASSERT_TRUE(registry_.Register({id, c.prog_id, ServerKind::Local, c.path, Threading::Free}).ok());
    const std::u16string prog_id = Utf8ToU16(c.prog_id);
    const Error e = CallFailure([&] { CreateObject(registry_, prog_id); });
    EXPECT_NE(e.description().find(u"Cannot start the server of " + prog_id), std::u16string::npos)
        << e.what();
    EXPECT_NE(e.description().find(c.expected), std::u16string::npos) << e.what();
  }
}

}  // namespace
}  // namespace fewn::automation
