/*
 * Checks late-bound calls through a small class with one property and one method: lookup by ID and
 * by name, reading and writing, and the error number each kind of wrong call raises.
 */
#include "platform/automation/dispatch.h"

#include <gtest/gtest.h>

namespace fewn::automation {
namespace {

class Shape : public DispatchImpl<Shape> {
 public:
  // The table is built on first use and shared by every Shape, so the handlers capture nothing and
  // get the object as a parameter.
  static const MemberTable<Shape>& Members() {
    static const auto table = MemberTable<Shape>()
                                  .Property(
                                      100, u"Name", [](Shape& s, Args) { return Variant(s.name); },
                                      [](Shape& s, Args, const Variant& v) { s.name = v.ToText(); })
                                  .Method(200, u"Scale", [](Shape&, Args a) {
                                    // Comes before the indexing below, so a call with one argument
                                    // raises kErrBadParamCount and never reaches a[1].
                                    RequireArgCount(a, 2);
                                    return Variant(a[0].ToInt32() * a[1].ToInt32());
                                  });
    return table;
  }
  std::u16string name = u"Circle";
};

TEST(DispatchTest, MembersAreReachedByIdAndByNameWithoutRegardToCase) {
  Shape shape;
  EXPECT_EQ(shape.Get(100).ToText(), u"Circle");
  EXPECT_EQ(shape.Call(100).ToText(), u"Circle");  // a method call reads a property too
  shape.Put(100, u"Square");
  EXPECT_EQ(shape.name, u"Square");
  EXPECT_EQ(shape.GetIdOfName(u"sCaLe"), 200);
  EXPECT_EQ(shape.CallByName(u"SCALE", {int32_t{3}, int16_t{4}}).ToInt32(), 12);
}

TEST(DispatchTest, UnknownMembersAndWrongCallsRaise) {
  Shape shape;
  // Scale has no setter, so putting to its valid ID 200 gives the same number as the unknown ID
  // 999.
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t number;
  } cases[] = {
      {"unknown name", [&] { shape.GetIdOfName(u"Area"); }, kErrUnknownName},
      {"unknown id", [&] { shape.Call(999); }, kErrMemberNotFound},
      {"put on a method", [&] { shape.Put(200, int32_t{1}); }, kErrMemberNotFound},
      {"argument count", [&] { shape.Call(200, {int32_t{1}}); }, kErrBadParamCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached only when the call returns normally; without it a call that raises nothing would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
    }
  }
}

}  // namespace
}  // namespace fewn::automation
