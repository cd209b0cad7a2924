/*
 * Turns frames into bytes and a received byte stream back into frames. Encode puts the header from
 * EncodeHeader in front of the payload, while FrameReader collects whatever pieces arrive through
 * Append and hands out one frame for each successful Next. Integers are built byte by byte, so the
 * result does not depend on the host's byte order. MaxPayload gives the bound that Next applies to
 * a length before it waits for the payload.
 */
#include "platform/dde/frame.h"

#include <cstring>

#include "platform/dde/dde.h"

namespace fewn::dde::wire {
namespace {

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

std::uint16_t GetU16(const char* p) {
  // Where char is signed, a byte of 0x80 or more would be sign-extended without the casts and set
  // the high bits. The bytes 0x34 0x12 give 0x1234.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    (static_cast<unsigned char>(p[1]) << 8));
}

std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  // Each byte is widened to 32 bits before the shift; as an int, a top byte of 0x80 or more would
  // be shifted into the sign bit.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

bool KnownKind(std::uint8_t kind) { return kind >= 1 && kind <= 7; }

}  // namespace

std::size_t MaxPayload(FrameKind kind) {
  switch (kind) {
    case FrameKind::kHello:
      // 1283 bytes: the two length fields, a service of up to 255 bytes and a topic of up to 1024.
      return 2 + 255 + 2 + 1024;
    case FrameKind::kRefuse:
      return 1024;
    case FrameKind::kExecute:
      return Instance::kMaxExecuteBytes;
    case FrameKind::kAccept:
    case FrameKind::kAck:
    case FrameKind::kNack:
    case FrameKind::kBye:
      return 0;
  }
  return 0;
}

void EncodeHeader(FrameKind kind, std::uint32_t transaction, std::uint16_t request, std::size_t payload_size,
                  char (&header)[kHeaderBytes]) {
  std::memcpy(header, kMagic, sizeof kMagic);
  header[4] = static_cast<char>(kVersion);
  header[5] = static_cast<char>(kind);
  header[6] = static_cast<char>(request & 0xff);
  header[7] = static_cast<char>((request >> 8) & 0xff);
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<char>((transaction >> (8 * i)) & 0xff);
  const auto size = static_cast<std::uint32_t>(payload_size);
  for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

std::string Encode(const Frame& frame) {
  char header[kHeaderBytes];
  EncodeHeader(frame.kind, frame.transaction, frame.request, frame.payload.size(), header);
  std::string out;
  out.reserve(kHeaderBytes + frame.payload.size());
  out.append(header, kHeaderBytes);
  out += frame.payload;
  return out;
}

std::string EncodeHello(std::string_view service, std::string_view topic) {
  std::string out;
  PutU16(out, static_cast<std::uint16_t>(service.size()));
  out += service;
  PutU16(out, static_cast<std::uint16_t>(topic.size()));
  out += topic;
  return out;
}

bool DecodeHello(std::string_view payload, std::string& service, std::string& topic) {
  if (payload.size() < 2) return false;
  std::size_t service_size = GetU16(payload.data());
  if (payload.size() < 2 + service_size + 2) return false;
  std::size_t topic_size = GetU16(payload.data() + 2 + service_size);
  // The match is exact, so leftover bytes are refused too: "svc" and "t" need 2 + 3 + 2 + 1 = 8
  // bytes. The outputs are assigned only after this last check, so a failure leaves them as they
  // were.
  if (payload.size() != 2 + service_size + 2 + topic_size) return false;
  service.assign(payload.substr(2, service_size));
  topic.assign(payload.substr(2 + service_size + 2, topic_size));
  return true;
}

void FrameReader::Append(const char* data, std::size_t size) {
  if (error_) return;
  if (offset_ > 0 && offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > (1u << 16) && offset_ * 2 > buffer_.size()) {
    // The unread tail is moved only when it is shorter than the consumed part, which keeps the
    // total copying in proportion to the bytes received. At offset 70000 of 100000, 30000 bytes
    // move.
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(data, size);
}

FrameReader::Result FrameReader::Next(Frame& frame, std::string& error) {
  if (error_) {
    error = *error_;
    return Result::kError;
  }
  if (Buffered() < kHeaderBytes) return Result::kNeedMore;
  const char* h = buffer_.data() + offset_;
  // Keeps the reason in error_, so that each later Next repeats it and Append ignores new data.
  auto fail = [&](std::string why) {
    error_ = why;
    error = std::move(why);
    return Result::kError;
  };
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0)
    return fail("the frame does not start with the magic \"FWDE\"");
  auto version = static_cast<std::uint8_t>(h[4]);
  if (version != kVersion) return fail("unsupported frame version " + std::to_string(version));
  auto kind = static_cast<std::uint8_t>(h[5]);
  if (!KnownKind(kind)) return fail("unknown frame kind " + std::to_string(kind));
  const std::uint16_t request = GetU16(h + 6);
  if (request != 0 && kind != static_cast<std::uint8_t>(FrameKind::kExecute))
    return fail("a frame of kind " + std::to_string(kind) + " names a request");
  std::uint32_t length = GetU32(h + 12);
  if (length > MaxPayload(static_cast<FrameKind>(kind)))
    return fail("frame of kind " + std::to_string(kind) + " with a payload of " + std::to_string(length) +
                " bytes exceeds its limit of " + std::to_string(MaxPayload(static_cast<FrameKind>(kind))));
  // Nothing has been consumed yet, so the next call starts again from the same header.
  if (Buffered() < kHeaderBytes + length) return Result::kNeedMore;
  frame.kind = static_cast<FrameKind>(kind);
  frame.transaction = GetU32(h + 8);
  frame.request = request;
  frame.payload.assign(h + kHeaderBytes, length);
  offset_ += kHeaderBytes + length;
  return Result::kFrame;
}

}  // namespace fewn::dde::wire
