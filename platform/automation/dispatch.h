// Dispatch objects: members reached by dispatch ID, or by name without regard
// to case, as late-bound automation callers reach them.
//
// A caller holds a DispatchRef (shared ownership stands for reference
// counting). Invoke raises automation::Error for an unknown member, a wrong
// argument count or a failure inside the member; the error never escapes as
// anything else.
//
// Implementations describe their members once per class in a MemberTable and
// derive from DispatchImpl<Self>:
//
//   class Shape : public DispatchImpl<Shape> {
//    public:
//     static const MemberTable<Shape>& Members() {
//       static const auto table = MemberTable<Shape>()
//           .Property(100, u"Name", [](Shape& s, Args) { return Variant(s.name_); },
//                     [](Shape& s, Args, const Variant& v) { s.name_ = v.ToText(); });
//       return table;
//     }
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/error.h"
#include "platform/automation/variant.h"

namespace fewn::automation {

using DispId = int32_t;
using Args = std::span<const Variant>;

// Method and PropertyGet are served alike (a late-bound caller may use either
// for a read); PropertyPut carries the new value as the last argument.
enum class InvokeKind { Method, PropertyGet, PropertyPut };

class Dispatch {
 public:
  virtual ~Dispatch() = default;

  virtual DispId GetIdOfName(std::u16string_view name) = 0;
  virtual Variant Invoke(DispId id, InvokeKind kind, Args args) = 0;
  // Calls the method `id` for its effect only; its result, if any, is
  // dropped. An object in another process may take the call without the
  // caller waiting for it: it runs there in order with the caller's other
  // calls, and its failure is raised by the caller's next call that waits
  // for an answer (local_server.h). Here it is an Invoke, and fails at once.
  virtual void InvokeOneWay(DispId id, Args args) { Invoke(id, InvokeKind::Method, args); }

  // Typed shorthands over Invoke.
  Variant Call(DispId id, std::initializer_list<Variant> args = {});
  void CallOneWay(DispId id, std::initializer_list<Variant> args = {});
  Variant Get(DispId id, std::initializer_list<Variant> args = {});
  void Put(DispId id, Variant value);
  Variant CallByName(std::u16string_view name, std::initializer_list<Variant> args = {});
};

// Raises the bad-parameter-count error unless `args` has exactly `count`
// entries (or, with `max`, between count and max).
void RequireArgCount(Args args, size_t count);
void RequireArgCount(Args args, size_t min, size_t max);

namespace detail {
bool NamesMatch(std::u16string_view a, std::u16string_view b);
[[noreturn]] void RaiseUnknownName(std::u16string_view name);
[[noreturn]] void RaiseMemberNotFound(DispId id);
}  // namespace detail

template <class Self>
class MemberTable {
 public:
  using Getter = std::function<Variant(Self&, Args)>;
  using Setter = std::function<void(Self&, Args, const Variant&)>;

  MemberTable&& Method(DispId id, std::u16string name, Getter call) && {
    members_.push_back({id, std::move(name), std::move(call), {}});
    return std::move(*this);
  }
  MemberTable&& Property(DispId id, std::u16string name, Getter get, Setter put = {}) && {
    members_.push_back({id, std::move(name), std::move(get), std::move(put)});
    return std::move(*this);
  }

  DispId IdOfName(std::u16string_view name) const {
    for (const auto& m : members_)
      if (detail::NamesMatch(m.name, name)) return m.id;
    detail::RaiseUnknownName(name);
  }

  Variant Invoke(Self& self, DispId id, InvokeKind kind, Args args) const {
    for (const auto& m : members_) {
      if (m.id != id) continue;
      if (kind == InvokeKind::PropertyPut) {
        if (!m.put) break;
        if (args.empty()) RequireArgCount(args, 1);
        m.put(self, args.first(args.size() - 1), args.back());
        return {};
      }
      if (!m.get) break;
      return m.get(self, args);
    }
    detail::RaiseMemberNotFound(id);
  }

 private:
  struct Member {
    DispId id;
    std::u16string name;
    Getter get;
    Setter put;
  };
  std::vector<Member> members_;
};

template <class Self>
class DispatchImpl : public Dispatch {
 public:
  DispId GetIdOfName(std::u16string_view name) override { return Self::Members().IdOfName(name); }
  Variant Invoke(DispId id, InvokeKind kind, Args args) override {
    return Self::Members().Invoke(static_cast<Self&>(*this), id, kind, args);
  }
};

}  // namespace fewn::automation
