// adtqueries: questions about item-table records that need the code
// environment.
//
// Forward engineering asks, record by record, whether the environment already
// has the item (to set its Status) and which accessors to write. Each query
// takes one record index of its table in adt::Tables() and uses the names
// stored in the record (Name, Selector), which forward engineering has
// already mapped.
//
// The accessor queries always take the same three steps, in this order and
// whatever the earlier answers: compute the selector with the member's own
// override (an illegal override logs its warning here), ask the environment
// whether the owning class has that method on the member's side, then read
// the generation option. So the existence question is asked, and an illegal
// override reported, even when the option is off; the answer is (option on)
// and (method absent).
//
// Nothing is handled here: a failed exchange is reported by accessCe (Retry
// or Cancel), a host failure unwinds to the dispatcher, an index outside its
// table raises the subscript error.
//
// Thread-safety: the add-in's main thread only, inside a forward engineering
// run.
#pragma once

#include <cstdint>
#include <string>

namespace fewn::addin::adtqueries {

// Existence in the code environment.
bool CategoryExistsInEnvironment(int16_t category_index);
// An extension exists when its owning category's package has the class and
// extends it there; the second question is asked only when the first is
// answered True.
bool ClassExistsInEnvironment(int16_t class_index);
bool OperationExistsInEnvironment(int16_t operation_index);
bool AttributeExistsInEnvironment(int16_t attribute_index);
bool RoleExistsInEnvironment(int16_t role_index);
bool HasExistsInEnvironment(int16_t has_index);

// "false" for a public class (export control 0), "true" otherwise: the
// class's private flag in the generated source.
std::u16string ClassPrivateText(int16_t class_index);

// Whether an accessor is to be generated.
bool AttributeNeedsGetMethod(int16_t attribute_index);
bool RoleNeedsGetMethod(int16_t role_index);
bool HasNeedsGetMethod(int16_t has_index);
bool AttributeNeedsSetMethod(int16_t attribute_index);
bool RoleNeedsSetMethod(int16_t role_index);
bool HasNeedsSetMethod(int16_t has_index);
// Add and remove methods only for members holding many values (their
// cardinality decides before their switch is read).
bool RoleNeedsAddMethod(int16_t role_index);
bool HasNeedsAddMethod(int16_t has_index);
bool RoleNeedsRemoveMethod(int16_t role_index);
bool HasNeedsRemoveMethod(int16_t has_index);

}  // namespace fewn::addin::adtqueries
