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

// What a timed region adds up: its CPU seconds and how many calls were
// timed. Each timed call reads the thread's clock twice, which costs time of
// its own that the caller's share must not be charged with: about one read
// falls inside the timed interval and one outside it, on the caller's
// account. What a read costs depends on where it is made: after a call that
// waited for another process the caches are cold and a read costs more than
// in a loop. So every kReadSampleEvery-th call reads the clock once more
// right after its end, and the time between the two reads (one read, where
// the calls are made) is added up here.
struct TimedCalls {
  double seconds = 0;
  long long calls = 0;
  double read_seconds = 0;
  long long reads = 0;
  // The CPU time of one read in these calls; `fallback` before any sample.
  double ReadSeconds(double fallback) const {
    return reads > 0 ? read_seconds / static_cast<double>(reads) : fallback;
  }
};
inline constexpr long long kReadSampleEvery = 16;

// The progress box's members, numbered from its first dispatch ID, for the
// calls counted on it.
inline constexpr int kBoxMembers = 7;
inline constexpr const char* kBoxMemberNames[kBoxMembers] = {
    "StartProgressBox", "StartStatusBox", "ResetTime", "HideForm", "UpdateStatusMessage", "IncrementTick",
    "HasCancelled"};

// The CPU time of one read of the thread's clock in a loop, measured here and
// now.
inline double ClockReadSeconds() {
  constexpr int kReads = 20000;
  volatile double sink = 0;
  const double start = ThreadCpuNow();
  for (int i = 0; i < kReads; ++i) sink = sink + ThreadCpuNow();
  return (ThreadCpuNow() - start) / kReads;
}

class CpuTimer : public automation::Dispatch {
 public:
  CpuTimer(automation::DispatchRef inner, TimedCalls* timed) : inner_(std::move(inner)), timed_(timed) {}
  static automation::DispatchRef Wrap(automation::DispatchRef inner, TimedCalls* timed) {
    return inner ? std::make_shared<CpuTimer>(std::move(inner), timed) : inner;
  }
  automation::DispId GetIdOfName(std::u16string_view name) override {
    const Timed timed(timed_);
    return inner_->GetIdOfName(name);
  }
  // The timed interval holds the wrapper's own work too (unwrapping
  // arguments, wrapping a returned object): it is the measurement's, not the
  // caller's. Arguments are copied only when one of them is a timer.
  automation::Variant Invoke(automation::DispId id, automation::InvokeKind kind,
                             automation::Args args) override {
    const Timed timed(timed_);
    std::vector<automation::Variant> unwrapped;
    if (HasTimer(args)) {
      unwrapped.reserve(args.size());
      for (const auto& a : args) {
        auto* timer = AsTimer(a);
        unwrapped.push_back(timer ? automation::Variant(timer->inner_) : a);
      }
      args = unwrapped;
    }
    automation::Variant result = inner_->Invoke(id, kind, args);
    if (result.type() == automation::Variant::Type::Dispatch)
      return automation::Variant(Wrap(std::move(result).ToDispatch(), timed_));
    return result;
  }
  // Only the progress box's calls go one way: they carry no objects.
  void InvokeOneWay(automation::DispId id, automation::Args args) override {
    const Timed timed(timed_);
    inner_->InvokeOneWay(id, args);
  }

 private:
  // Adds the CPU time from its construction to its end (also when the call
  // raises) to `timed`; a sampled call's second read counts as inside it.
  class Timed {
   public:
    explicit Timed(TimedCalls* timed) : timed_(timed), start_(ThreadCpuNow()) {}
    ~Timed() {
      double end = ThreadCpuNow();
      if (++timed_->calls % kReadSampleEvery == 0) {
        const double again = ThreadCpuNow();
        timed_->read_seconds += again - end;
        ++timed_->reads;
        end = again;
      }
      timed_->seconds += end - start_;
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

   private:
    TimedCalls* timed_;
    double start_;
  };

  static CpuTimer* AsTimer(const automation::Variant& a) {
    return a.type() == automation::Variant::Type::Dispatch ? dynamic_cast<CpuTimer*>(a.ToDispatch().get())
                                                           : nullptr;
  }
  static bool HasTimer(automation::Args args) {
    for (const auto& a : args)
      if (AsTimer(a)) return true;
    return false;
  }

  automation::DispatchRef inner_;
  TimedCalls* timed_;
};

}  // namespace fewn::bench
