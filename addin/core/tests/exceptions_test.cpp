// The reporting module on its own, where a test needs a host that fails.
#include "addin/core/exceptions.h"

#include <gtest/gtest.h>

#include "addin/core/Global.h"
#include "platform/automation/dispatch.h"

namespace fewn::addin::exceptions {
namespace {

// An application whose log window cannot be written.
class BrokenLog : public automation::Dispatch {
 public:
  automation::DispId GetIdOfName(std::u16string_view) override { return 213; }
  automation::Variant Invoke(automation::DispId, automation::InvokeKind, automation::Args) override {
    automation::Raise(4321, u"The log window is gone");
  }
};

TEST(LogWarning, AFailedLogWriteUnwindsAsTheHostsErrorAndIsNotCounted) {
  Global::State().application = host_model::Application(std::make_shared<BrokenLog>());
  ResetMessageCounts();
  try {
    LogWarning(u"lost");
    ADD_FAILURE() << "the failed write went unnoticed";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), 4321);
    EXPECT_EQ(e.description(), u"The log window is gone");
  }
  EXPECT_EQ(WarningCount(), 0);
  EXPECT_TRUE(AskContinueAfterWarnings());  // nothing counted, nothing asked
  Global::State() = GlobalState();
}

}  // namespace
}  // namespace fewn::addin::exceptions
