/*
 * Funnels the typed wrappers' host calls through four helpers, each of which passes Checked first,
 * so an empty wrapper raises an error instead of dereferencing null.
 */
#include "addin/core/host_model.h"

#include "addin/core/errors.h"

namespace fewn::addin::host_model {

// The result refers to this wrapper's own member and must not outlive it.
const DispatchRef& Object::Checked() const {
  if (!ref_) automation::Raise(kErrObjectNotSet, u"Object variable not set");
  return ref_;
}

Variant Object::Get(DispId id, std::initializer_list<Variant> args) const { return Checked()->Get(id, args); }

void Object::Put(DispId id, Variant value) const { Checked()->Put(id, std::move(value)); }

Variant Object::Call(DispId id, std::initializer_list<Variant> args) const {
  return Checked()->Call(id, args);
}

Variant Object::CallByName(std::u16string_view name, std::initializer_list<Variant> args) const {
  return Checked()->CallByName(name, args);
}

}  // namespace fewn::addin::host_model
