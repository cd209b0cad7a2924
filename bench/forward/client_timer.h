// A dispatch object that forwards every call to another and adds up the CPU
// time the calling thread spends inside those calls, so that a benchmark can
// tell the add-in's own work apart from the work done for it (by the host's
// object model, or by the client ends of the integration server and the
// progress box). Objects a call returns are wrapped too; wrapped objects
// passed back are unwrapped, as the callee takes only its own.
#pragma once

#include <time.h>

#include <memory>
#include <vector>

#include "platform/automation/dispatch.h"

namespace fewn::bench {

inline double ThreadCpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class CpuTimer : public automation::Dispatch {
 public:
  CpuTimer(automation::DispatchRef inner, double* seconds) : inner_(std::move(inner)), seconds_(seconds) {}
  static automation::DispatchRef Wrap(automation::DispatchRef inner, double* seconds) {
    return inner ? std::make_shared<CpuTimer>(std::move(inner), seconds) : inner;
  }
  automation::DispId GetIdOfName(std::u16string_view name) override {
    const double start = ThreadCpuNow();
    const automation::DispId id = inner_->GetIdOfName(name);
    *seconds_ += ThreadCpuNow() - start;
    return id;
  }
  automation::Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                             automation::Args args) override {
    std::vector<automation::Variant> forwarded;
    for (const auto& a : args) {
      auto* timer = a.type() == automation::Variant::Type::Dispatch
                        ? dynamic_cast<CpuTimer*>(a.ToDispatch().get())
                        : nullptr;
      forwarded.push_back(timer ? automation::Variant(timer->inner_) : a);
    }
    const double start = ThreadCpuNow();
    automation::Variant result = inner_->Invoke(id, kind, forwarded);
    *seconds_ += ThreadCpuNow() - start;
    if (result.type() == automation::Variant::Type::Dispatch)
      return automation::Variant(Wrap(result.ToDispatch(), seconds_));
    return result;
  }

 private:
  automation::DispatchRef inner_;
  double* seconds_;
};

}  // namespace fewn::bench
