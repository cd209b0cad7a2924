// The messages the Smalltalk side exchanges with the integration server.
//
// A message is a run of text fields separated by 0x02. The data of an
// execute transaction is the message, its terminator 0x00 and one more 0x00;
// incoming data is taken up to its first 0x00. Messages longer than 1000
// bytes travel through the buffer file and "BUFFER" is sent in their place.
// docs/protocol.md gives the whole catalogue.
//
// Thread-safety: plain functions over values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fewn::smalltalk::wire {

inline constexpr char kSeparator = '\x02';
inline constexpr std::size_t kMaxDirectLength = 1000;

inline constexpr std::string_view kRequest = "REQUEST";
inline constexpr std::string_view kExecute = "EXECUTE";
inline constexpr std::string_view kReply = "REPLY";
inline constexpr std::string_view kBuffer = "BUFFER";
inline constexpr std::string_view kTrue = "TRUE";
inline constexpr std::string_view kFalse = "FALSE";

std::string Join(const std::vector<std::string>& fields);
// Every field of `message` (one empty field for an empty message).
std::vector<std::string> Split(std::string_view message);
std::string_view UpToTerminator(std::string_view data);
// The bytes of the execute transaction that carries `message`.
std::string TransactionData(std::string_view message);

}  // namespace fewn::smalltalk::wire
