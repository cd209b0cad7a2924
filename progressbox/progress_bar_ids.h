// The identity of the progress box's class, shared by the box and its
// clients: the class ID and ProgID it is created by, the interface ID, and
// the dispatch IDs of the members of `_ProgressBar`, numbered in the order
// of the interface from 0x60030000.
#pragma once

#include <cstdint>

namespace fewn::progressbox {

inline constexpr const char* kProgressBarClassId = "{3c5e8a41-9b2d-4f70-a6c3-52e1d0b7f914}";
inline constexpr const char* kProgressBarProgId = "Quillon2.ProgressBar";
inline constexpr const char16_t* kProgressBarProgIdWide = u"Quillon2.ProgressBar";
inline constexpr const char* kProgressBarInterfaceId = "{8d27f6b3-41ce-4a95-b0d8-6f3a29c4e507}";

inline constexpr int32_t kDispStartProgressBox = 0x60030000;
inline constexpr int32_t kDispStartStatusBox = 0x60030001;
inline constexpr int32_t kDispResetTime = 0x60030002;
inline constexpr int32_t kDispHideForm = 0x60030003;
inline constexpr int32_t kDispUpdateStatusMessage = 0x60030004;
inline constexpr int32_t kDispIncrementTick = 0x60030005;
inline constexpr int32_t kDispHasCancelled = 0x60030006;

}  // namespace fewn::progressbox
