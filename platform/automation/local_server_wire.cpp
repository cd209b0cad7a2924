/*
 * Turns requests, answers and notices between processes into byte messages and back. A message
 * opens with its type byte, then come fields in an order that writing and reading code must share;
 * a text is UTF-8 behind its length, a value starts with a tag byte. Writer appends to its bytes,
 * while Reader moves a position through the payload, and the functions that read a whole message
 * finish with ExpectEnd. Bytes that break the format raise MalformedMessage; a well-formed error
 * answer is thrown as the Error it carries.
 */
#include "platform/automation/local_server_wire.h"

#include "platform/base/text.h"

namespace fewn::automation::wire {
namespace {

// These numbers travel in the messages, so both processes must agree on them. A new tag needs a
// case in Writer::Value and in Reader::Value.
enum Tag : uint8_t {
  kEmpty = 0,
  kBool = 1,
  kInt16 = 2,
  kInt32 = 3,
  kText = 4,
  kDispatch = 5,
  kTextArray = 6
};

}  // namespace

// The length counts bytes, not characters: "é" is written with length 2.
void Writer::Utf8Text(std::string_view text) {
  U32(static_cast<uint32_t>(text.size()));
  bytes_.append(text);
}

void Writer::Text(std::u16string_view text) { Utf8Text(U16ToUtf8(text)); }

// Bool, Int16 and Int32 keep separate tags so that the receiver rebuilds a Variant of the same
// type. An empty value is its tag alone.
void Writer::Value(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty:
      U8(kEmpty);
      return;
    case Variant::Type::Bool:
      U8(kBool);
      U8(value.ToBool() ? 1 : 0);
      return;
    case Variant::Type::Int16:
      U8(kInt16);
      I16(value.ToInt16());
      return;
    case Variant::Type::Int32:
      U8(kInt32);
      I32(value.ToInt32());
      return;
    case Variant::Type::Text:
      U8(kText);
      Text(value.ToText());
      return;
    case Variant::Type::TextArray: {
      const auto& texts = value.ToTextArray();
      U8(kTextArray);
      U32(static_cast<uint32_t>(texts.size()));
      // The elements carry no tag of their own, since the array's tag already says they are texts.
      // "a" and "bc" take 1 + 4 + (4 + 1) + (4 + 2) = 16 bytes.
      for (const auto& t : texts) Text(t);
      return;
    }
    case Variant::Type::Dispatch:
      // No kDispatch tag is written, and Reader::Value refuses one as unknown.
      Raise(kErrDispTypeMismatch, u"An object reference cannot be passed to or from another process");
  }
}

void Reader::EndsEarly() { throw MalformedMessage("the message ends early"); }

MessageType Reader::Type() {
  const uint8_t t = U8();
  // A byte that matches no case leaves the switch and reaches the throw, so callers get only the
  // types listed here.
  switch (static_cast<MessageType>(t)) {
    case MessageType::GetIdOfName:
    case MessageType::Invoke:
    case MessageType::Ready:
    case MessageType::DispIdReply:
    case MessageType::ValueReply:
    case MessageType::ErrorReply:
    case MessageType::AnswerNotice:
    case MessageType::OneWayInvoke:
    case MessageType::OneWayFailure:
      return static_cast<MessageType>(t);
  }
  throw MalformedMessage("unknown message type " + std::to_string(t));
}

std::u16string Reader::Text() {
  const uint32_t size = U32();
  return Utf8ToU16(Take(size));
}

Variant Reader::Value() {
  const uint8_t tag = U8();
  switch (tag) {
    case kEmpty:
      return {};
    case kBool: {
      const uint8_t b = U8();
      if (b > 1) throw MalformedMessage("a Boolean other than 0 or 1");
      return Variant(b == 1);
    }
    case kInt16:
      return Variant(I16());
    case kInt32:
      return Variant(I32());
    case kText:
      return Variant(Text());
    case kTextArray: {
      const uint32_t count = U32();
      // Each text takes at least its 4-byte length: a count beyond that is a lie.
      if (count > (data_.size() - pos_) / 4) throw MalformedMessage("a text array longer than its message");
      TextArray texts;
      // The count comes from the message, so memory is reserved only after the check above: with
      // 20 bytes left, at most 5 texts pass. Dividing the rest, rather than multiplying the count
      // by 4, keeps a huge count from wrapping round.
      texts.reserve(count);
      for (uint32_t i = 0; i < count; ++i) texts.push_back(Text());
      return Variant(std::move(texts));
    }
    default:
      throw MalformedMessage("unknown value tag " + std::to_string(tag));
  }
}

void Reader::ExpectEnd() const {
  if (pos_ != data_.size()) throw MalformedMessage("bytes left over after the message");
}

void WriteGetIdOfName(Writer& out, std::u16string_view name) {
  out.Start(MessageType::GetIdOfName);
  out.Text(name);
}

namespace {

// The order of id, kind, argument count and arguments is the one ReadRequest takes them in; change
// both together.
void WriteCall(Writer& out, MessageType type, DispId id, InvokeKind kind, std::span<const Variant> args) {
  out.Start(type);
  out.I32(id);
  out.U8(static_cast<uint8_t>(kind));
  out.U32(static_cast<uint32_t>(args.size()));
  for (const auto& a : args) out.Value(a);
}

}  // namespace

void WriteInvoke(Writer& out, DispId id, InvokeKind kind, std::span<const Variant> args) {
  WriteCall(out, MessageType::Invoke, id, kind, args);
}

// The kind is fixed to Method because ReadRequest refuses a one-way message with any other.
void WriteOneWayInvoke(Writer& out, DispId id, std::span<const Variant> args) {
  WriteCall(out, MessageType::OneWayInvoke, id, InvokeKind::Method, args);
}

std::string EncodeRequest(const Request& request) {
  Writer out(request.type);
  if (request.type == MessageType::GetIdOfName)
    WriteGetIdOfName(out, request.name);
  else
    WriteCall(out, request.type, request.id, request.kind, request.args);
  return std::string(out.bytes());
}

Request ReadRequest(std::string_view payload) {
  Request request;
  ReadRequest(payload, request);
  return request;
}

// Resets every field first, so a caller can use one Request for many messages without old
// arguments showing through. When it throws, the request may be left partly filled.
void ReadRequest(std::string_view payload, Request& request) {
  Reader in(payload);
  request.name.clear();
  request.args.clear();
  request.id = 0;
  request.kind = InvokeKind::Method;
  request.type = in.Type();
  if (request.type == MessageType::GetIdOfName) {
    request.name = in.Text();
  } else if (request.type == MessageType::Invoke || request.type == MessageType::OneWayInvoke) {
    request.id = in.I32();
    const uint8_t kind = in.U8();
    // Checked before the cast below, so that no number outside 0 to 2 becomes an InvokeKind.
    if (kind > 2) throw MalformedMessage("unknown invoke kind");
    if (request.type == MessageType::OneWayInvoke && kind != 0)
      throw MalformedMessage("a one-way invoke of a property");
    request.kind = static_cast<InvokeKind>(kind);
    // The count is held against the whole payload, a generous limit: a 50-byte message that claims
    // 51 arguments fails before the first is read.
    const uint32_t count = in.U32();
    // Each argument takes at least its tag byte.
    if (count > payload.size()) throw MalformedMessage("more arguments than the message holds");
    for (uint32_t i = 0; i < count; ++i) request.args.push_back(in.Value());
  } else {
    throw MalformedMessage("not a request");
  }
  in.ExpectEnd();
}

namespace {

// Reads the type of an answer; an error answer is raised as the Error it
// carries, another type than `expected` is malformed.
void ExpectAnswer(Reader& in, MessageType expected) {
  const MessageType type = in.Type();
  if (type == MessageType::ErrorReply) {
    const int32_t number = in.I32();
    const int32_t line = in.I32();
    std::u16string description = in.Text();
    // Comes before the throw, so an error answer with stray bytes counts as malformed and not as
    // the other side's error.
    in.ExpectEnd();
    throw Error(number, std::move(description), line);
  }
  if (type != expected) throw MalformedMessage("an answer of another type than the request's");
}

}  // namespace

DispId ReadDispIdAnswer(std::string_view payload) {
  Reader in(payload);
  ExpectAnswer(in, MessageType::DispIdReply);
  const DispId id = in.I32();
  in.ExpectEnd();
  return id;
}

Variant ReadValueAnswer(std::string_view payload) {
  Reader in(payload);
  ExpectAnswer(in, MessageType::ValueReply);
  Variant value = in.Value();
  in.ExpectEnd();
  return value;
}

void WriteAnswerNotice(Writer& out, DispId id, const Variant& value) {
  out.Start(MessageType::AnswerNotice);
  out.I32(id);
  out.Value(value);
}

// Looks only at the first byte and does not throw, so a receiver can sort messages before decoding
// them; an empty payload gives false.
bool IsAnswerNotice(std::string_view payload) {
  return !payload.empty() && static_cast<uint8_t>(payload[0]) == static_cast<uint8_t>(MessageType::AnswerNotice);
}

AnswerNotice ReadAnswerNotice(std::string_view payload) {
  Reader in(payload);
  if (in.Type() != MessageType::AnswerNotice) throw MalformedMessage("not an answer notice");
  AnswerNotice notice;
  notice.id = in.I32();
  notice.value = in.Value();
  in.ExpectEnd();
  return notice;
}

// The line goes out before the description, unlike the parameter order; ReadOneWayFailure reads it
// that way, and error answers have the same layout.
void WriteOneWayFailure(Writer& out, int32_t number, std::u16string_view description, int32_t line) {
  out.Start(MessageType::OneWayFailure);
  out.I32(number);
  out.I32(line);
  out.Text(description);
}

bool IsOneWayFailure(std::string_view payload) {
  return !payload.empty() && static_cast<uint8_t>(payload[0]) == static_cast<uint8_t>(MessageType::OneWayFailure);
}

// Hands the Error back as a value, where ExpectAnswer throws it; only a malformed message throws
// here.
Error ReadOneWayFailure(std::string_view payload) {
  Reader in(payload);
  if (in.Type() != MessageType::OneWayFailure) throw MalformedMessage("not a one-way failure");
  const int32_t number = in.I32();
  const int32_t line = in.I32();
  std::u16string description = in.Text();
  in.ExpectEnd();
  return Error(number, std::move(description), line);
}

}  // namespace fewn::automation::wire
