// The add-in's automation class `AddIn`: the identity the host and the
// integration server create it by, and the fixed dispatch IDs of its ten
// members. The add-in serves them; the host, the server and their doubles
// call them.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>
#include <string_view>

namespace fewn::contracts::add_in {

inline constexpr std::string_view kClassId = "{5b3e2a91-7c4d-4e0f-9a61-2f8d0c7e4b10}";
inline constexpr std::string_view kProgId = "Quillon1.AddIn";
inline constexpr std::u16string_view kProgIdWide = u"Quillon1.AddIn";
// The integration server creates the add-in under this spelling; ProgIDs
// are matched without regard to case.
inline constexpr std::u16string_view kProgIdAsTheServerWritesIt = u"quillon1.addin";

// What GetProductName and GetRegistryKey answer.
inline constexpr std::u16string_view kProductName = u"Ferrowen";

namespace member {
inline constexpr int32_t kRunBrowseImplementation = 0x60030000;
inline constexpr int32_t kRunFEFramework = 0x60030001;
inline constexpr int32_t kRunCommandHandler = 0x60030002;
inline constexpr int32_t kOnActivate = 0x60030003;
inline constexpr int32_t kOnDeactivate = 0x60030004;
inline constexpr int32_t kGetProductName = 0x60030005;
inline constexpr int32_t kGetRegistryKey = 0x60030006;
// The outcome of the last forward engineering run and of the load Smalltalk
// was told to make (contracts/code_generation.h): GetGenerateOutcome and
// GetLoadOutcome answer the numbers of RunOutcome and LoadOutcome,
// GetLoadFault the fault in plain words (empty when there is none).
inline constexpr int32_t kGetGenerateOutcome = 0x60030007;
inline constexpr int32_t kGetLoadOutcome = 0x60030008;
inline constexpr int32_t kGetLoadFault = 0x60030009;
}  // namespace member

}  // namespace fewn::contracts::add_in
