// The settings keys of the system, as they are written in the machine-wide
// settings store: the hive, the vendor key, the add-in's own key (what the
// add-in's GetRegistryKey answers) and the values the integration server
// reads from it. fewn-registry accepts these keys and no others.
//
// Thread-safety: constants only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fewn::contracts::settings {

// The hive every key lives in; a key may be written with or without it.
inline constexpr std::string_view kHive = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kHiveShort = "HKLM";
// Below the hive: this prefix followed by the add-in's registry key.
inline constexpr std::string_view kVendorKey = "SOFTWARE\\Corvane\\";
inline constexpr std::string_view kAddInKey = "Ferrowen";
inline constexpr std::string_view kTimeoutsKey = "SOFTWARE\\Corvane\\Ferrowen";

// The DWORD values of the timeouts key, in milliseconds, with the default a
// missing value gets.
struct DwordValue {
  std::string_view name;
  std::uint32_t default_value;
};
inline constexpr std::string_view kRequestTimeout = "RoseRequestTimeout";
inline constexpr std::string_view kTransactionTimeout = "RoseTransactionTimeout";
inline constexpr std::string_view kClientTimeout = "STClientTimeout";
inline constexpr std::string_view kReplyClientTimeout = "STReplyClientTimeout";
inline constexpr std::array<DwordValue, 4> kTimeoutValues = {{
    {kRequestTimeout, 40000},
    {kTransactionTimeout, 3000},
    {kClientTimeout, 10000},
    {kReplyClientTimeout, 10000},
}};

// Every key of ours, with the values it holds.
struct KnownKey {
  std::string_view path;  // below the hive
  const DwordValue* values;
  std::size_t value_count;
};
inline constexpr std::array<KnownKey, 1> kKnownKeys = {{
    {kTimeoutsKey, kTimeoutValues.data(), kTimeoutValues.size()},
}};

}  // namespace fewn::contracts::settings
