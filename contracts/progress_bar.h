// The progress box's automation class `ProgressBar`: the class ID and ProgID
// it is created by, the interface ID, and the dispatch IDs of the members of
// `_ProgressBar`, numbered in the order of the interface from 0x60030000.
// Shared by the box and its clients.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>
#include <string_view>

namespace fewn::contracts::progress_bar {

inline constexpr std::string_view kClassId = "{3c5e8a41-9b2d-4f70-a6c3-52e1d0b7f914}";
inline constexpr std::string_view kProgId = "Quillon2.ProgressBar";
inline constexpr std::u16string_view kProgIdWide = u"Quillon2.ProgressBar";
inline constexpr std::string_view kInterfaceId = "{8d27f6b3-41ce-4a95-b0d8-6f3a29c4e507}";

namespace member {
inline constexpr int32_t kStartProgressBox = 0x60030000;
inline constexpr int32_t kStartStatusBox = 0x60030001;
inline constexpr int32_t kResetTime = 0x60030002;
inline constexpr int32_t kHideForm = 0x60030003;
inline constexpr int32_t kUpdateStatusMessage = 0x60030004;
inline constexpr int32_t kIncrementTick = 0x60030005;
inline constexpr int32_t kHasCancelled = 0x60030006;
}  // namespace member

}  // namespace fewn::contracts::progress_bar
