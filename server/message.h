// The messages of the request conversation and of the listener, as bytes on
// the wire.
//
// A message is a run of fields separated by the character 0x02; it ends with
// one 0x00 character. A field never contains the separator; empty fields are
// allowed. The data of an execute transaction is the message, its terminator
// and one more 0x00 (the length of the message plus 2 bytes). Incoming data is
// taken up to its first 0x00 byte.
//
// Texts here are narrow (UTF-8); the length limit for the DDE data counts
// bytes, which is what the transaction carries.
//
// Thread-safety: plain functions over values; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fewn::server::wire {

inline constexpr char kSeparator = '\x02';
inline constexpr char kTerminator = '\0';

// Messages longer than this travel through the buffer file.
inline constexpr std::size_t kMaxDirectLength = 1000;

inline constexpr std::string_view kRequest = "REQUEST";
inline constexpr std::string_view kExecute = "EXECUTE";
inline constexpr std::string_view kReply = "REPLY";
inline constexpr std::string_view kBuffer = "BUFFER";
inline constexpr std::string_view kTrue = "TRUE";
inline constexpr std::string_view kFalse = "FALSE";
inline constexpr std::string_view kSetBufferPath = "SETBUFFERPATH";

// `kind` ("REQUEST" or "EXECUTE"), the key and the arguments, each field after
// the first preceded by the separator. No terminator.
std::string BuildMessage(std::string_view kind, std::string_view key, const std::vector<std::string>& args);

// The bytes of the execute transaction that carries `message`: the message,
// its terminator and the string's own terminating zero.
std::string TransactionData(std::string_view message);

// Incoming data up to its first 0x00 (all of it when it has none).
std::string_view UpToTerminator(std::string_view data);

// Removes the first field and its separator from `text` and returns the field;
// without a separator the whole text is the field and `text` becomes empty.
std::string TakeFirstField(std::string& text);

// The number of entries of an answer or command list: 0 for an empty list,
// else 1 plus the number of separators.
int CountEntries(std::string_view list);

}  // namespace fewn::server::wire
