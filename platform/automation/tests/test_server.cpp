// An in-process server with one class, for the automation tests: a counter
// that remembers the thread each call ran on. Built twice, as
// libfewn_test_server.so and libfewn_test_server_twin.so, serving the same
// class ID.
#include <sstream>
#include <thread>

#include "platform/automation/server_module.h"

namespace {

using namespace fewn::automation;

#ifdef FEWN_TEST_SERVER_TWIN
constexpr const char16_t* kModuleName = u"twin";
#else
constexpr const char16_t* kModuleName = u"first";
#endif

std::u16string ThreadText() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  std::u16string text;
  for (char c : out.str()) text.push_back(static_cast<char16_t>(c));
  return text;
}

class Counter : public DispatchImpl<Counter> {
 public:
  static const MemberTable<Counter>& Members() {
    static const auto table =
        MemberTable<Counter>()
            .Method(1, u"Increment", [](Counter& c, Args) { return Variant(++c.count_); })
            .Property(
                2, u"Count", [](Counter& c, Args) { return Variant(c.count_); },
                [](Counter& c, Args, const Variant& v) { c.count_ = v.ToInt32(); })
            .Method(3, u"ThreadId", [](Counter&, Args) { return Variant(ThreadText()); })
            .Method(4, u"Fail", [](Counter&, Args) -> Variant { Raise(1234, u"failed on purpose", 7); })
            // Which build of this server made the object (a twin library
            // serves the same class ID).
            .Method(5, u"Module", [](Counter&, Args) { return Variant(kModuleName); });
    return table;
  }

 private:
  int32_t count_ = 0;
};

const ServerClass kClasses[] = {
    {"{6f1b2a3c-0000-4000-8000-000000000001}", "Fewn.TestCounter", Threading::Main,
     [] { return DispatchRef(std::make_shared<Counter>()); }},
};

}  // namespace

FEWN_INPROC_SERVER(kClasses)
