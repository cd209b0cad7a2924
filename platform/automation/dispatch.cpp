/*
 * Turns the shorthands into calls of the virtual Invoke and InvokeOneWay, and builds the errors
 * MemberTable raises for a bad name, ID or argument count.
 */
#include "platform/automation/dispatch.h"

#include <vector>

#include "platform/base/text.h"

namespace fewn::automation {

Variant Dispatch::Call(DispId id, std::initializer_list<Variant> args) {
  // The span only views the caller's list, so an Invoke that keeps arguments past its return must
  // copy them.
  return Invoke(id, InvokeKind::Method, Args(args.begin(), args.size()));
}

void Dispatch::CallOneWay(DispId id, std::initializer_list<Variant> args) {
  InvokeOneWay(id, Args(args.begin(), args.size()));
}

Variant Dispatch::Get(DispId id, std::initializer_list<Variant> args) {
  return Invoke(id, InvokeKind::PropertyGet, Args(args.begin(), args.size()));
}

// MemberTable splits off the last argument as the new value, so a setter called this way gets
// empty Args.
void Dispatch::Put(DispId id, Variant value) { Invoke(id, InvokeKind::PropertyPut, Args(&value, 1)); }

Variant Dispatch::CallByName(std::u16string_view name, std::initializer_list<Variant> args) {
  return Invoke(GetIdOfName(name), InvokeKind::Method, Args(args.begin(), args.size()));
}

void RequireArgCount(Args args, size_t count) { RequireArgCount(args, count, count); }

void RequireArgCount(Args args, size_t min, size_t max) {
  // Both bounds are inclusive.
  if (args.size() < min || args.size() > max)
    RaiseUtf8(kErrBadParamCount, "Wrong number of arguments: " + std::to_string(args.size()));
}

namespace detail {

bool NamesMatch(std::u16string_view a, std::u16string_view b) { return EqualsIgnoringAsciiCase(a, b); }

void RaiseUnknownName(std::u16string_view name) {
  Raise(kErrUnknownName, u"Unknown name: " + std::u16string(name));
}

// Also reached for a known ID when a put finds no setter.
void RaiseMemberNotFound(DispId id) {
  RaiseUtf8(kErrMemberNotFound, "Member not found: dispatch ID " + std::to_string(id));
}

}  // namespace detail
}  // namespace fewn::automation
