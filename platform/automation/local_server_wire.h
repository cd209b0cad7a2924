// The byte encoding of the local-server channel: frames, messages and
// Variants, written and read explicitly so that the peer may be any program.
//
// A frame is a 32-bit little-endian payload length followed by the payload;
// a payload starts with one message-type byte. All integers are
// little-endian; a text is a 32-bit byte count followed by that many bytes of
// UTF-8 (the wide texts of the automation layer are converted at this
// boundary, as everywhere below it).
//
//   client -> server
//     'N' GetIdOfName   text name
//     'I' Invoke        i32 dispatch ID, u8 kind (0 method, 1 property get,
//                       2 property put), u32 argument count, the arguments
//                       as Variants
//     'O' OneWayInvoke  as Invoke (kind 0, a method), but the server sends no
//                       answer: the client goes on without waiting. A
//                       failure is sent as a one-way failure (below).
//   server -> client
//     'R' Ready         u32 protocol version, i32 process ID; sent once,
//                       before any request is read
//     'D' DispId        i32 dispatch ID (answer to 'N')
//     'V' Value         Variant (answer to 'I')
//     'E' Error         i32 number, i32 source line, text description (answer
//                       to 'N' or 'I', or instead of 'R' when the server
//                       cannot make its object)
//     'A' AnswerNotice  i32 dispatch ID, Variant: from now on the member of
//                       that ID, invoked without arguments as a method or a
//                       property get, answers this value, until the next
//                       notice for it. Sent by the server on its own, after
//                       'R' and between answers, never in reply to a request.
//                       It lets the client answer a question whose answer
//                       changes rarely (has Cancel been pressed?) from what
//                       arrived, after a non-blocking look at the channel,
//                       instead of a round trip per question.
//     'F' OneWayFailure i32 number, i32 source line, text description: a
//                       one-way invoke failed. Sent on the server's own, like
//                       a notice, at most once between two answers (the first
//                       failure; later ones until the next answer are
//                       dropped), so that a client that sends one-way calls
//                       without reading cannot be blocked by them. The
//                       client raises it at its next call that waits.
//
//   Variant: u8 tag, then
//     0 empty          nothing
//     1 Boolean        u8 0 or 1
//     2 16-bit integer i16
//     3 32-bit integer i32
//     4 text           text
//     6 text array     u32 count, then that many texts
//   Tag 5 (dispatch reference) is reserved: object references do not cross
//   processes, and the encoder refuses them with the dispatch type-mismatch
//   error.
//
// Every request but a one-way invoke has exactly one answer, and a client
// sends its next request that waits only after reading the answer; requests
// are served in the order sent, one-way invokes among them. Notices and
// one-way failures may come before any answer and are taken in passing.
// A reader that meets anything else (unknown type or tag, a count beyond the
// frame, bytes left over) raises MalformedMessage; the peer is then dropped.
//
// A Writer builds its message behind room for the frame header, so that the
// whole frame goes out in one send; it may be started afresh for the next
// message and keeps its buffer (a call without texts allocates nothing).
//
// Thread-safety: Writer and Reader are plain values, one per message (a
// Writer may be reused for the next one).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/dispatch.h"

namespace fewn::automation::wire {

// Version 2 added the answer notice, version 3 the one-way invoke and its
// failure.
inline constexpr uint32_t kProtocolVersion = 3;
inline constexpr uint32_t kMaxFrameBytes = 64u << 20;
inline constexpr size_t kFrameHeaderBytes = 4;

// The payload length a frame header gives.
inline uint32_t FrameLength(const char* header) {
  const auto* h = reinterpret_cast<const unsigned char*>(header);
  return h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
}

enum class MessageType : uint8_t {
  GetIdOfName = 'N',
  Invoke = 'I',
  Ready = 'R',
  DispIdReply = 'D',
  ValueReply = 'V',
  ErrorReply = 'E',
  AnswerNotice = 'A',
  OneWayInvoke = 'O',
  OneWayFailure = 'F',
};

class MalformedMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  explicit Writer(MessageType type) { Start(type); }
  // Begins a new message of `type`, dropping the previous one.
  void Start(MessageType type) {
    bytes_.assign(kFrameHeaderBytes, '\0');
    U8(static_cast<uint8_t>(type));
  }
  void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void I16(int16_t v) { Raw(static_cast<uint16_t>(v), 2); }
  void I32(int32_t v) { Raw(static_cast<uint32_t>(v), 4); }
  void U32(uint32_t v) { Raw(v, 4); }
  void Text(std::u16string_view text);
  void Utf8Text(std::string_view text);
  // Raises kErrDispTypeMismatch for a dispatch reference.
  void Value(const Variant& value);
  // The message (the frame's payload).
  std::string_view bytes() const { return std::string_view(bytes_).substr(kFrameHeaderBytes); }
  // The whole frame: the header with the message's length, then the message.
  std::string_view Frame() {
    const auto size = static_cast<uint32_t>(bytes_.size() - kFrameHeaderBytes);
    for (size_t i = 0; i < kFrameHeaderBytes; ++i) bytes_[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return bytes_;
  }

 private:
  void Raw(uint32_t v, int count) {
    char bytes[4];
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    bytes_.append(bytes, static_cast<size_t>(count));
  }
  std::string bytes_;  // room for the frame header, then the message
};

class Reader {
 public:
  explicit Reader(std::string_view payload) : data_(payload) {}
  MessageType Type();
  uint8_t U8() { return static_cast<uint8_t>(Raw(1)); }
  int16_t I16() { return static_cast<int16_t>(Raw(2)); }
  int32_t I32() { return static_cast<int32_t>(Raw(4)); }
  uint32_t U32() { return Raw(4); }
  std::u16string Text();
  Variant Value();
  // Raises MalformedMessage when bytes are left over.
  void ExpectEnd() const;

 private:
  uint32_t Raw(int count) {
    const auto piece = Take(static_cast<size_t>(count));
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(piece[i])) << (8 * i);
    return v;
  }
  std::string_view Take(size_t count) {
    if (count > data_.size() - pos_) EndsEarly();
    const auto piece = data_.substr(pos_, count);
    pos_ += count;
    return piece;
  }
  [[noreturn]] static void EndsEarly();
  std::string_view data_;
  size_t pos_ = 0;
};

// A request as the server reads it: GetIdOfName carries `name`, Invoke and
// OneWayInvoke carry `id`, `kind` and `args`.
struct Request {
  MessageType type = MessageType::GetIdOfName;
  std::u16string name;
  DispId id = 0;
  InvokeKind kind = InvokeKind::Method;
  std::vector<Variant> args;
};

// Requests written into `out`, started afresh (raise kErrDispTypeMismatch
// for an object reference among the arguments, before anything is sent).
void WriteGetIdOfName(Writer& out, std::u16string_view name);
void WriteInvoke(Writer& out, DispId id, InvokeKind kind, std::span<const Variant> args);
void WriteOneWayInvoke(Writer& out, DispId id, std::span<const Variant> args);
// The bytes of a request, as above.
std::string EncodeRequest(const Request& request);
// Raises MalformedMessage for anything but a whole, well-formed request. The
// second form reads into `request`, reusing what it holds.
Request ReadRequest(std::string_view payload);
void ReadRequest(std::string_view payload, Request& request);

// The client's reading of an answer. An error answer raises the automation
// Error it carries; an unreadable answer, or one of another type than the
// request expects, raises MalformedMessage.
DispId ReadDispIdAnswer(std::string_view payload);
Variant ReadValueAnswer(std::string_view payload);

// The answer notice (the server's one-way message, see above).
struct AnswerNotice {
  DispId id = 0;
  Variant value;
};
// Raises kErrDispTypeMismatch for a dispatch reference.
void WriteAnswerNotice(Writer& out, DispId id, const Variant& value);
// True when the payload's type byte is that of a notice.
bool IsAnswerNotice(std::string_view payload);
// Raises MalformedMessage for anything but a whole, well-formed notice.
AnswerNotice ReadAnswerNotice(std::string_view payload);

// The one-way failure (the server's message, see above).
void WriteOneWayFailure(Writer& out, int32_t number, std::u16string_view description, int32_t line);
// True when the payload's type byte is that of a one-way failure.
bool IsOneWayFailure(std::string_view payload);
// The failure it carries; raises MalformedMessage for anything but a whole,
// well-formed one-way failure.
Error ReadOneWayFailure(std::string_view payload);

}  // namespace fewn::automation::wire
