// The frames that carry DDE conversations over a stream socket.
//
// Every frame is a 16-byte header followed by its payload. All integers are
// little-endian:
//
//   offset  size  field
//   0       4     magic "FWDE"
//   4       1     version (1)
//   5       1     kind (FrameKind)
//   6       2     request id (Execute only; 0 otherwise)
//   8       4     transaction id (Execute, Ack, Nack; 0 otherwise)
//   12      4     payload length in bytes
//
// The header is checked as soon as it has arrived, before any payload is
// buffered: a wrong magic, version or kind, a request id on a frame other
// than an Execute, or a length above
// the kind's limit, is a protocol error and the conversation is dropped. The
// decoder never trusts a length it has not checked, so a garbled or hostile
// peer cannot make it allocate more than the limit.
//
// This header is internal to fewn_dde and its tests; docs/protocol.md gives
// the same definition for implementers of other peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fewn::dde::wire {

inline constexpr char kMagic[4] = {'F', 'W', 'D', 'E'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 16;

enum class FrameKind : std::uint8_t {
  kHello = 1,    // client -> server, first frame: service and topic
  kAccept = 2,   // server -> client: the conversation is open
  kRefuse = 3,   // server -> client: connection refused; payload = reason text
  kExecute = 4,  // client -> server: the transaction's data
  kAck = 5,      // server -> client: execute acknowledged
  kNack = 6,     // server -> client: execute refused
  kBye = 7,      // either side: the conversation ends
};

// Largest payload accepted for each kind.
std::size_t MaxPayload(FrameKind kind);

struct Frame {
  FrameKind kind = FrameKind::kBye;
  std::uint32_t transaction = 0;
  std::string payload;
  std::uint16_t request = 0;  // Execute: the request it carries or answers
};

std::string Encode(const Frame& frame);
// The 16-byte header of a frame with a payload of `payload_size` bytes.
void EncodeHeader(FrameKind kind, std::uint32_t transaction, std::uint16_t request, std::size_t payload_size,
                  char (&header)[kHeaderBytes]);

// Hello payload: u16 service length, service bytes, u16 topic length, topic.
std::string EncodeHello(std::string_view service, std::string_view topic);
bool DecodeHello(std::string_view payload, std::string& service, std::string& topic);

// Incremental decoder for one connection's byte stream.
class FrameReader {
 public:
  enum class Result { kNeedMore, kFrame, kError };

  void Append(const char* data, std::size_t size);
  // Takes the next complete frame. On kError, `error` says what was wrong,
  // and the reader stays in error: the stream cannot be resynchronised.
  Result Next(Frame& frame, std::string& error);
  std::size_t Buffered() const { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
  std::optional<std::string> error_;
};

}  // namespace fewn::dde::wire
