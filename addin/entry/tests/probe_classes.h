// Classes of the two test modules of addin/core, shared by the modules and
// the tests that register them in a temporary class registry.
//
// libferrowen_probe.so: the add-in (ferrowen_impl) as "Quillon1.AddIn", with
//   handler doubles installed, plus "FewnTest.Probe", through which a test
//   tells the handlers what to do and reads what they did.
// libfewn_core_doubles.so: "QUILLON.STINTERFACE" and "Quillon2.ProgressBar"
//   doubles, plus "FewnTest.Doubles", through which a test sets their
//   answers and reads the calls they received.
//
// Both record into module state that the control objects read, since the
// add-in creates the doubles itself and the test never holds them.
#pragma once

#include <string_view>

namespace fewn::addin::testing {

inline constexpr std::string_view kProbeControlClassId = "{5b3e2a91-7c4d-4e0f-9a61-2f8d0c7e4b11}";
inline constexpr std::string_view kProbeControlProgId = "FewnTest.Probe";

inline constexpr std::string_view kStInterfaceDoubleClassId = "{5b3e2a91-7c4d-4e0f-9a61-2f8d0c7e4b12}";
inline constexpr std::string_view kProgressBarDoubleClassId = "{5b3e2a91-7c4d-4e0f-9a61-2f8d0c7e4b13}";
inline constexpr std::string_view kDoublesControlClassId = "{5b3e2a91-7c4d-4e0f-9a61-2f8d0c7e4b14}";
inline constexpr std::string_view kDoublesControlProgId = "FewnTest.Doubles";

}  // namespace fewn::addin::testing
