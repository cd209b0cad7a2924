// The message format between the integration server and Smalltalk, both
// ways: the field separator, the terminator, the fixed words, the limit above
// which a message travels through the buffer file, and how messages, answers
// and command lists are built and taken apart. The server, fewn-smalltalk and
// the test doubles all use these; docs/protocol.md describes the same for
// other peers.
//
// A message is a run of fields separated by the character 0x02; a field never
// contains the separator and may be empty. The data of an execute transaction
// is the message, its terminator 0x00 and one more 0x00 (the message's length
// plus 2 bytes). Incoming data is taken up to its first 0x00 byte. Texts are
// narrow (UTF-8); the length limit counts bytes.
//
// Thread-safety: constants and plain functions over values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fewn::contracts::wire {

inline constexpr char kSeparator = '\x02';
inline constexpr char kTerminator = '\0';

// Messages longer than this (in bytes) travel through the buffer file, and
// "BUFFER" is sent in their place.
inline constexpr std::size_t kMaxDirectLength = 1000;

inline constexpr std::string_view kRequest = "REQUEST";
inline constexpr std::string_view kExecute = "EXECUTE";
inline constexpr std::string_view kReply = "REPLY";
inline constexpr std::string_view kBuffer = "BUFFER";
inline constexpr std::string_view kTrue = "TRUE";
inline constexpr std::string_view kFalse = "FALSE";
inline constexpr std::string_view kSetBufferPath = "SETBUFFERPATH";

// The fields joined by the separator.
inline std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += fields[i];
  }
  return out;
}

// `kind` ("REQUEST" or "EXECUTE"), the key and the arguments, each field after
// the first preceded by the separator. No terminator.
inline std::string BuildMessage(std::string_view kind, std::string_view key,
                                const std::vector<std::string>& args) {
  std::size_t size = kind.size() + 1 + key.size();
  for (const auto& arg : args) size += 1 + arg.size();
  std::string message;
  message.reserve(size + 2);  // room for the transaction's two terminators
  message += kind;
  message += kSeparator;
  message += key;
  for (const auto& arg : args) {
    message += kSeparator;
    message += arg;
  }
  return message;
}

// Every field of `message` (one empty field for an empty message).
inline std::vector<std::string> Split(std::string_view message) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = message.find(kSeparator, start);
    if (end == std::string_view::npos) {
      fields.emplace_back(message.substr(start));
      return fields;
    }
    fields.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
}

// The bytes of the execute transaction that carries `message`: the message,
// its terminator and the string's own terminating zero.
inline std::string TransactionData(std::string_view message) {
  std::string data;
  data.reserve(message.size() + 2);
  data.append(message);
  data += kTerminator;
  data += kTerminator;
  return data;
}

// Incoming data up to its first 0x00 (all of it when it has none).
inline std::string_view UpToTerminator(std::string_view data) {
  const auto end = data.find(kTerminator);
  return end == std::string_view::npos ? data : data.substr(0, end);
}

// Removes the first field and its separator from `text` and returns the field;
// without a separator the whole text is the field and `text` becomes empty.
// Used for answers, answer lists and command lists.
inline std::string TakeFirstField(std::string& text) {
  const auto end = text.find(kSeparator);
  std::string field;
  if (end == std::string::npos) {
    field.swap(text);
  } else {
    field = text.substr(0, end);
    text.erase(0, end + 1);
  }
  return field;
}

// The number of entries of an answer or command list: 0 for an empty list,
// else 1 plus the number of separators.
inline int CountEntries(std::string_view list) {
  if (list.empty()) return 0;
  return 1 + static_cast<int>(std::count(list.begin(), list.end(), kSeparator));
}

}  // namespace fewn::contracts::wire
