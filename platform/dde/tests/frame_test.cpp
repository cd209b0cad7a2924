/*
 * Feeds hand-made byte streams to the frame and hello decoders and checks what comes out. Encode
 * builds valid frames, which the tests deliver in pieces or damage at fixed header offsets before
 * giving them to a FrameReader. Append only hands over bytes, and Next then yields a frame, an
 * error or neither, so callers drain it in a loop.
 */
#include "platform/dde/frame.h"

#include <gtest/gtest.h>

namespace fewn::dde::wire {
namespace {

TEST(FrameReader, DecodesFramesSplitAtEveryByte) {
  // The explicit length 3 keeps the zero byte inside the payload; built from the bare literal, the
  // string would end after "a".
  std::string stream =
      Encode({FrameKind::kExecute, 7, std::string("a\0b", 3), 0xfe01}) + Encode({FrameKind::kAck, 7, {}});
  FrameReader reader;
  std::vector<Frame> got;
  for (char c : stream) {
    reader.Append(&c, 1);
    Frame f;
    std::string error;
    while (reader.Next(f, error) == FrameReader::Result::kFrame) got.push_back(f);
    // An incomplete frame must end the loop without an error text, so this is checked after each
    // byte and not just at the end.
    ASSERT_TRUE(error.empty()) << error;
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, FrameKind::kExecute);
  EXPECT_EQ(got[0].transaction, 7u);
  EXPECT_EQ(got[0].payload, std::string("a\0b", 3));
  EXPECT_EQ(got[0].request, 0xfe01);  // the request id, both bytes
  EXPECT_EQ(got[1].kind, FrameKind::kAck);
}

TEST(FrameReader, RejectsBadHeadersBeforeThePayloadArrives) {
  // Takes the frame by value, so one good frame can serve several cases.
  auto header = [](std::string s, std::size_t at, char value) {
    s[at] = value;
    return s.substr(0, kHeaderBytes);  // only the header: the check must not wait for more
  };
  std::string good = Encode({FrameKind::kExecute, 1, "xyz"});
  std::string ack = Encode({FrameKind::kAck, 1, {}});
  std::string oversize = Encode({FrameKind::kAck, 1, {}});
  oversize[12] = 1;  // an Ack may carry no payload
  std::string huge = Encode({FrameKind::kExecute, 1, {}});
  // Sets the top byte of the little-endian length at offsets 12 to 15, giving 0x7f000000.
  huge[15] = static_cast<char>(0x7f);  // ~2 GiB
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"magic", header(good, 0, 'X'), "magic"},
      {"version", header(good, 4, 9), "version"},
      {"kind zero", header(good, 5, 0), "kind"},
      {"kind unknown", header(good, 5, 42), "kind"},
      {"request id on an ack", header(ack, 6, 1), "names a request"},
      {"payload on an ack", oversize, "limit"},
      {"oversize execute", huge, "limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own reader because an error is permanent.
    FrameReader reader;
    reader.Append(c.bytes.data(), c.bytes.size());
    Frame f;
    std::string error;
    EXPECT_EQ(reader.Next(f, error), FrameReader::Result::kError);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The stream stays broken: later good bytes do not resynchronise it.
    reader.Append(good.data(), good.size());
    EXPECT_EQ(reader.Next(f, error), FrameReader::Result::kError);
  }
}

TEST(Hello, RoundTripsAndRejectsMalformedPayloads) {
  std::string service, topic;
  ASSERT_TRUE(DecodeHello(EncodeHello("FEWN_Smalltalk", "tamsel"), service, topic));
  EXPECT_EQ(service, "FEWN_Smalltalk");
  EXPECT_EQ(topic, "tamsel");
  ASSERT_TRUE(DecodeHello(EncodeHello("S", ""), service, topic));
  EXPECT_EQ(topic, "");
  std::string good = EncodeHello("svc", "topic");
  // Besides very short inputs, one byte too few and one byte too many must both fail: the payload
  // has to be used up exactly.
  for (std::string bad : {std::string(), std::string("\x01", 1), good.substr(0, good.size() - 1), good + "x",
                          std::string("\xff\xff", 2) + "abc"}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(DecodeHello(bad, service, topic));
  }
}

}  // namespace
}  // namespace fewn::dde::wire
