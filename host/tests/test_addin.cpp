// A stand-in add-in for fewn-host's own tests: an in-process server with the
// add-in's ProgID and dispatch IDs that records each call (to the file named
// by FEWN_TEST_ADDIN_RECORD, and to the host's log window) and touches the
// model in a way the test can see:
// - RunFEFramework overrides the model's "Last run" property (the model
//   changes, so fewn-host must save it);
// - RunBrowseImplementation logs the selection and asks a Yes/No question
//   (no change to the model);
// - with FEWN_TEST_ADDIN_CALL_BACK set, OnActivate starts a thread that
//   creates a second AddIn by ProgID and calls RunCommandHandler on it, as
//   the integration server does for a command from Smalltalk; it only
//   arrives when the host's main thread serves its loop.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "contracts/add_in.h"
#include "platform/automation/create.h"
#include "platform/automation/server_module.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"

namespace {

using namespace fewn::automation;

std::mutex g_mutex;
DispatchRef g_application;  // shared by every instance, like the real add-in's state
std::thread g_callback;

void Record(const std::string& line) {
  if (const char* path = std::getenv("FEWN_TEST_ADDIN_RECORD")) {
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
  }
  DispatchRef app;
  {
    std::lock_guard lock(g_mutex);
    app = g_application;
  }
  if (app) app->Call(213, {Variant(fewn::Utf8ToU16("test add-in: " + line))});
}

std::string SelectionText(const DispatchRef& app) {
  DispatchRef model = app->Get(209).ToDispatch();
  std::string text;
  for (DispId id : {428, 429}) {
    DispatchRef list = model->Call(id).ToDispatch();
    for (int16_t i = 1; i <= list->Get(202).ToInt16(); ++i)
      text += " " + fewn::U16ToUtf8(list->Call(203, {Variant(i)}).ToDispatch()->Get(100).ToText());
  }
  return text.empty() ? " (nothing)" : text;
}

class TestAddIn : public DispatchImpl<TestAddIn> {
 public:
  static const MemberTable<TestAddIn>& Members() {
    static const auto table =
        MemberTable<TestAddIn>()
            .Method(fewn::contracts::add_in::member::kRunBrowseImplementation, u"RunBrowseImplementation",
                    [](TestAddIn&, Args) {
                      Record("RunBrowseImplementation selection:" + SelectionText(g_application));
                      fewn::ui::MessageBox box;
                      box.title = "FEWN";
                      box.text = "Browse it?";
                      box.buttons = fewn::ui::Buttons::YesNo;
                      box.icon = fewn::ui::Icon::Exclamation;
                      box.default_answer = fewn::ui::Answer::Yes;
                      Record(fewn::ui::Show(box) == fewn::ui::Answer::Yes ? "answer: yes" : "answer: no");
                      return Variant();
                    })
            .Method(fewn::contracts::add_in::member::kRunFEFramework, u"RunFEFramework",
                    [](TestAddIn&, Args) {
                      Record("RunFEFramework selection:" + SelectionText(g_application));
                      DispatchRef model = g_application->Get(209).ToDispatch();
                      model->Call(110, {Variant(u"Smalltalk"), Variant(u"Last run"), Variant(u"generate")});
                      return Variant();
                    })
            .Method(fewn::contracts::add_in::member::kRunCommandHandler, u"RunCommandHandler",
                    [](TestAddIn&, Args) {
                      Record("RunCommandHandler");
                      return Variant();
                    })
            .Method(fewn::contracts::add_in::member::kOnActivate, u"OnActivate",
                    [](TestAddIn&, Args a) {
                      RequireArgCount(a, 1);
                      {
                        std::lock_guard lock(g_mutex);
                        g_application = a[0].ToDispatch();
                      }
                      std::string path = fewn::U16ToUtf8(
                          g_application->Get(224).ToDispatch()->Call(51, {Variant(u"$FEWN_PATH")}).ToText());
                      Record("OnActivate FEWN_PATH=" + path);
                      if (std::getenv("FEWN_TEST_ADDIN_CALL_BACK"))
                        g_callback = std::thread([] {
                          try {
                            CreateObject(fewn::contracts::add_in::kProgIdWide)
                                ->Call(fewn::contracts::add_in::member::kRunCommandHandler);
                          } catch (const Error& e) {
                            Record(std::string("call back failed: ") + e.what());
                          }
                        });
                      return Variant(true);
                    })
            .Method(fewn::contracts::add_in::member::kOnDeactivate, u"OnDeactivate",
                    [](TestAddIn&, Args) {
                      if (g_callback.joinable()) g_callback.join();
                      Record("OnDeactivate");
                      std::lock_guard lock(g_mutex);
                      g_application.reset();
                      return Variant();
                    })
            .Method(fewn::contracts::add_in::member::kGetProductName, u"GetProductName",
                    [](TestAddIn&, Args) { return Variant(u"TestAddIn"); })
            .Method(fewn::contracts::add_in::member::kGetRegistryKey, u"GetRegistryKey",
                    [](TestAddIn&, Args) { return Variant(u"TestAddIn"); });
    return table;
  }
};

const ServerClass kClasses[] = {
    {"{7e57add1-0000-4000-8000-00000000f00d}", fewn::contracts::add_in::kProgId, Threading::Main,
     [] { return DispatchRef(std::make_shared<TestAddIn>()); }},
};

}  // namespace

FEWN_INPROC_SERVER(kClasses)
