// A local server with one class, for the local-server tests: a log of
// appended texts, an echo, a failing member, and members that make the
// process end or ignore its client's going away.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/automation/local_server.h"

namespace {

using namespace fewn::automation;

bool g_ignore_client_gone = false;

class Recorder : public DispatchImpl<Recorder> {
 public:
  static const MemberTable<Recorder>& Members() {
    static const auto table = MemberTable<Recorder>()
        .Method(1, u"Append", [](Recorder& r, Args a) {
          RequireArgCount(a, 1);
          r.log_ += a[0].ToText();
          return Variant(r.log_);
        })
        .Method(2, u"Echo", [](Recorder&, Args a) { return a.empty() ? Variant() : a[0]; })
        .Method(3, u"Fail", [](Recorder&, Args) -> Variant { Raise(1234, u"failed on purpose", 7); })
        .Method(4, u"Exit", [](Recorder&, Args a) -> Variant { ::_exit(a.empty() ? 3 : a[0].ToInt32()); })
        .Method(5, u"ProcessId", [](Recorder&, Args) { return Variant(static_cast<int32_t>(::getpid())); })
        .Method(6, u"IgnoreClientGone", [](Recorder&, Args) {
          g_ignore_client_gone = true;
          return Variant();
        })
        .Property(7, u"Count", [](Recorder& r, Args) { return Variant(r.count_); },
                  [](Recorder& r, Args, const Variant& v) { r.count_ = v.ToInt32(); })
        .Method(8, u"ArgCount", [](Recorder&, Args a) { return Variant(static_cast<int32_t>(a.size())); })
        .Method(9, u"ReturnObject", [](Recorder& r, Args) { return Variant(DispatchRef(r.self_.lock())); });
    return table;
  }
  std::weak_ptr<Recorder> self_;

 private:
  std::u16string log_;
  int32_t count_ = 0;
};

constexpr const char* kClassId = "{6f1b2a3c-0000-4000-8000-000000000002}";

}  // namespace

int main(int argc, char** argv) {
  if (!IsLocalServerLaunch(argc, argv)) return 2;
  const int code = ServeLocalObject([](std::string_view class_id, ServerLoop&) -> DispatchRef {
    if (class_id != kClassId) return nullptr;
    auto recorder = std::make_shared<Recorder>();
    recorder->self_ = recorder;
    return recorder;
  });
  while (g_ignore_client_gone) std::this_thread::sleep_for(std::chrono::seconds(1));
  return code;
}
