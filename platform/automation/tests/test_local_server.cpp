// A local server with one class, for the local-server tests: a log of
// appended texts, an echo, a failing member, members that make the process
// end or ignore its client's going away, and a 5 ms timer on the server's
// loop (standing in for a window's events) with members that tell where and
// when its ticks ran.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/automation/local_server.h"
#include "platform/base/text.h"

namespace {

using namespace fewn::automation;

bool g_ignore_client_gone = false;
int g_channel = -1;  // the channel to the client, taken from the environment at the start

class Recorder : public DispatchImpl<Recorder> {
 public:
  static const MemberTable<Recorder>& Members() {
    static const auto table =
        MemberTable<Recorder>()
            .Method(1, u"Append",
                    [](Recorder& r, Args a) {
                      RequireArgCount(a, 1);
                      r.log_ += a[0].ToText();
                      return Variant(r.log_);
                    })
            .Method(2, u"Echo", [](Recorder&, Args a) { return a.empty() ? Variant() : a[0]; })
            .Method(3, u"Fail", [](Recorder&, Args) -> Variant { Raise(1234, u"failed on purpose", 7); })
            .Method(4, u"Exit", [](Recorder&, Args a) -> Variant { ::_exit(a.empty() ? 3 : a[0].ToInt32()); })
            .Method(5, u"ProcessId",
                    [](Recorder&, Args) { return Variant(static_cast<int32_t>(::getpid())); })
            .Method(6, u"IgnoreClientGone",
                    [](Recorder&, Args) {
                      g_ignore_client_gone = true;
                      return Variant();
                    })
            .Property(
                7, u"Count", [](Recorder& r, Args) { return Variant(r.count_); },
                [](Recorder& r, Args, const Variant& v) { r.count_ = v.ToInt32(); })
            .Method(8, u"ArgCount", [](Recorder&, Args a) { return Variant(static_cast<int32_t>(a.size())); })
            .Method(9, u"ReturnObject",
                    [](Recorder& r, Args) { return Variant(DispatchRef(r.self_.lock())); })
            .Method(10, u"Ticks", [](Recorder& r, Args) { return Variant(r.ticks_); })
            // Busy for the given milliseconds; True when no tick ran meanwhile.
            .Method(11, u"BusyWithoutTicks",
                    [](Recorder& r, Args a) {
                      RequireArgCount(a, 1);
                      const int32_t before = r.ticks_;
                      std::this_thread::sleep_for(std::chrono::milliseconds(a[0].ToInt32()));
                      return Variant(r.ticks_ == before);
                    })
            // True when every tick so far ran on the thread that serves the calls.
            .Method(12, u"TicksOnCallThread",
                    [](Recorder& r, Args) {
                      return Variant(r.tick_thread_ok_ && r.tick_thread_ == std::this_thread::get_id());
                    })
            // Puts frames on the channel ahead of this call's own answer, so that
            // the client reads them as the answers to its next calls: each
            // argument is one frame's payload.
            .Method(13, u"SendFrames", [](Recorder&, Args a) {
              for (const auto& payload : a) {
                std::string frame;
                const std::string bytes = fewn::U16ToUtf8(payload.ToText());
                for (int i = 0; i < 4; ++i)
                  frame.push_back(static_cast<char>((bytes.size() >> (8 * i)) & 0xff));
                frame += bytes;
                [[maybe_unused]] const ssize_t n = ::write(g_channel, frame.data(), frame.size());
              }
              return Variant();
            });
    return table;
  }

  void Tick() {
    if (ticks_ > 0 && tick_thread_ != std::this_thread::get_id()) tick_thread_ok_ = false;
    tick_thread_ = std::this_thread::get_id();
    ++ticks_;
  }

  std::weak_ptr<Recorder> self_;

 private:
  std::u16string log_;
  int32_t count_ = 0;
  int32_t ticks_ = 0;
  std::thread::id tick_thread_;
  bool tick_thread_ok_ = true;
};

constexpr const char* kClassId = "{6f1b2a3c-0000-4000-8000-000000000002}";

}  // namespace

int main(int argc, char** argv) {
  if (!IsLocalServerLaunch(argc, argv)) return 2;
  if (const char* fd = std::getenv(kLocalServerFdVariable)) g_channel = std::atoi(fd);
  const int code = ServeLocalObject([](std::string_view class_id, ServerLoop& loop) -> DispatchRef {
    if (class_id != kClassId) return nullptr;
    auto recorder = std::make_shared<Recorder>();
    recorder->self_ = recorder;
    // The loop outlives the object's requests; the timer holds no reference.
    loop.AddTimer(std::chrono::milliseconds(5), [weak = std::weak_ptr<Recorder>(recorder)] {
      if (auto r = weak.lock()) r->Tick();
    });
    return recorder;
  });
  while (g_ignore_client_gone) std::this_thread::sleep_for(std::chrono::seconds(1));
  return code;
}
