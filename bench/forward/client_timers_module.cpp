// libfewn_bench_client_timers.so: the integration server and the progress box
// as the add-in creates them in the forward engineering benchmark. Each
// object is the real one (created through the build's class registry) behind
// a CpuTimer, and the CPU time the add-in's thread spends in their client
// ends is added up here, with the calls on the box by member; the benchmark
// reads them through FewnBenchClientCalls.
#include <memory>
#include <string>

#include "bench/forward/client_timer.h"
#include "contracts/progress_bar.h"
#include "contracts/st_interface.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"
#include "platform/automation/server_module.h"

namespace {

using fewn::automation::DispatchRef;
using fewn::automation::Threading;

fewn::bench::TimedCalls g_client;  // the add-in's main thread only
long long g_box_calls[fewn::bench::kBoxMembers] = {};

// The progress box behind a CpuTimer, counting the calls of each member.
class CountedBox : public fewn::automation::Dispatch {
 public:
  explicit CountedBox(DispatchRef inner) : inner_(std::move(inner)) {}
  fewn::automation::DispId GetIdOfName(std::u16string_view name) override { return inner_->GetIdOfName(name); }
  fewn::automation::Variant Invoke(fewn::automation::DispId id, fewn::automation::InvokeKind kind,
                                   fewn::automation::Args args) override {
    const auto member = id - fewn::contracts::progress_bar::member::kStartProgressBox;
    if (member >= 0 && member < fewn::bench::kBoxMembers) ++g_box_calls[member];
    return inner_->Invoke(id, kind, args);
  }
  void InvokeOneWay(fewn::automation::DispId id, fewn::automation::Args args) override {
    const auto member = id - fewn::contracts::progress_bar::member::kStartProgressBox;
    if (member >= 0 && member < fewn::bench::kBoxMembers) ++g_box_calls[member];
    inner_->InvokeOneWay(id, args);
  }

 private:
  DispatchRef inner_;
};

DispatchRef Real(std::u16string_view prog_id) {
  return fewn::automation::CreateObject(fewn::automation::ClassRegistry(FEWN_BUILD_DIR "/registry"), prog_id);
}

const fewn::automation::ServerClass kClasses[] = {
    {"{b3c1e0a2-5d6f-4e7a-9b8c-0d1e2f3a4b51}", fewn::contracts::st_interface::kProgId, Threading::Main,
     [] { return fewn::bench::CpuTimer::Wrap(Real(fewn::contracts::st_interface::kProgIdWide), &g_client); }},
    {"{b3c1e0a2-5d6f-4e7a-9b8c-0d1e2f3a4b52}", fewn::contracts::progress_bar::kProgId, Threading::Main,
     [] {
       return fewn::bench::CpuTimer::Wrap(
           std::make_shared<CountedBox>(Real(fewn::contracts::progress_bar::kProgIdWide)), &g_client);
     }},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void FewnBenchClientCalls(double* seconds, long long* calls,
                                                                            double* read_seconds,
                                                                            long long* reads,
                                                                            long long* box_calls) {
  *seconds = g_client.seconds;
  *calls = g_client.calls;
  *read_seconds = g_client.read_seconds;
  *reads = g_client.reads;
  for (int m = 0; m < fewn::bench::kBoxMembers; ++m) box_calls[m] = g_box_calls[m];
}

FEWN_INPROC_SERVER(kClasses)
