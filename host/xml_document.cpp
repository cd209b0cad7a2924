/*
 * Reads XML into a tree of elements that remember their byte offsets in the UTF-8 text, takes
 * edits to the tree, and writes the text back with the edited stretches replaced. Parse settles
 * the encoding, and Load converts the bytes where needed and runs Builder over libxml2's SAX
 * events. The edit methods set marks that Changed carries up to the root; Write starts there,
 * copies unmarked elements as they stand and goes down into marked ones. Names and values are
 * views into the text or into strings the document keeps, so they and the elements end with
 * Release.
 */
#include "host/xml_document.h"

#include <libxml/encoding.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fewn::host::xml {

// "xmi:id" gives "id"; a name without a colon comes back whole.
std::string_view LocalPart(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Compares the name as written, prefix included. The pointer leads into the element's attribute
// list, so it must not be used after an attribute is added or removed.
const std::string_view* Element::Find(std::string_view wanted) const {
  for (const auto& a : attributes)
    if (a.name() == wanted) return &a.value;
  return nullptr;
}

// Goes by namespace and local part, so it finds the attribute whatever prefix the file binds to
// that namespace.
const std::string_view* Element::FindNs(std::string_view wanted_uri, std::string_view local) const {
  for (const auto& a : attributes)
    if (a.uri() == wanted_uri && LocalPart(a.name()) == local) return &a.value;
  return nullptr;
}

std::string_view Element::LocalName() const { return LocalPart(name); }

// The result is a list of its own, so a caller can insert or remove children while going through
// it.
std::vector<Element*> Element::Live() const {
  std::vector<Element*> out;
  out.reserve(children.size());
  for (Element* c : children)
    if (!c->removed) out.push_back(c);
  return out;
}

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ASCII counts as UTF-8 because its bytes read the same in both; such a file is kept without
// conversion.
bool IsUtf8Name(std::string_view name) {
  const std::string n = Upper(name);
  return n == "UTF-8" || n == "UTF8" || n == "US-ASCII" || n == "ASCII";
}

// The encoding named by the XML declaration at the start of `text`, or "".
std::string DeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return {};
  const size_t close = text.find("?>");
  // A declaration that does not close within the first 1024 bytes is treated as naming no
  // encoding.
  if (close == std::string_view::npos || close > 1024) return {};
  const std::string_view decl = text.substr(0, close);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  // Either kind of quote may open the value, and the same kind must close it:
  // encoding='ISO-8859-1' gives ISO-8859-1.
  at = decl.find_first_of("\"'", at);
  if (at == std::string_view::npos) return {};
  const size_t end = decl.find(decl[at], at + 1);
  if (end == std::string_view::npos) return {};
  return std::string(decl.substr(at + 1, end - at - 1));
}

struct HandlerCloser {
  void operator()(xmlCharEncodingHandler* h) const {
    if (h) xmlCharEncCloseFunc(h);
  }
};
using Handler = std::unique_ptr<xmlCharEncodingHandler, HandlerCloser>;

Handler FindHandler(const std::string& encoding, const std::string& origin) {
  Handler h(xmlFindCharEncodingHandler(encoding.c_str()));
  if (!h) throw SyntaxError(origin + ": the file is in the encoding \"" + encoding + "\", which is not supported");
  return h;
}

struct BufferFree {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};
using Buffer = std::unique_ptr<xmlBuffer, BufferFree>;

void Quiet(void*, const char*, ...) {}

// libxml2's converters report on standard error; the fault is ours to report.
class QuietErrors {
 public:
  // The error handler is libxml2's own state and outlives this object, so the former one is kept
  // and put back by the destructor, also when Convert leaves by an exception.
  QuietErrors() : context_(xmlGenericErrorContext), handler_(xmlGenericError) { xmlSetGenericErrorFunc(nullptr, &Quiet); }
  ~QuietErrors() { xmlSetGenericErrorFunc(context_, handler_); }

 private:
  void* context_;
  xmlGenericErrorFunc handler_;
};

// Converts `in` between `encoding` and UTF-8 with libxml2's converters.
std::string Convert(const std::string& encoding, std::string_view in, bool to_utf8, const std::string& origin) {
  QuietErrors quiet;
  // libxml2's buffers count in int. A quarter of the range leaves room for the output buffer:
  // 536870911 bytes doubled plus 64 is still below the limit.
  if (in.size() > static_cast<size_t>(INT32_MAX / 4))
    throw SyntaxError(origin + ": the file is too large to convert from " + encoding);
  Handler h = FindHandler(encoding, origin);
  Buffer src(xmlBufferCreateSize(in.size() + 1)), dst(xmlBufferCreateSize(in.size() * 2 + 64));
  if (!src || !dst) throw SyntaxError(origin + ": out of memory converting from " + encoding);
  if (!in.empty()) xmlBufferAdd(src.get(), reinterpret_cast<const xmlChar*>(in.data()), static_cast<int>(in.size()));
  // One call may convert just a part of the input. What it has consumed leaves `src`, so the loop
  // runs until that is empty.
  while (xmlBufferLength(src.get()) > 0) {
    const int before = xmlBufferLength(src.get());
    const int r = to_utf8 ? xmlCharEncInFunc(h.get(), dst.get(), src.get())
                          : xmlCharEncOutFunc(h.get(), dst.get(), src.get());
    const int after = xmlBufferLength(src.get());
    // A call that consumes nothing is a failure too: a character cut off at the end of the input
    // would otherwise keep the loop going forever.
    if (r == -2 || after == before) {
      // What is left tells where it stopped: with 100 bytes in and 40 left, the fault is at offset
      // 60. The count starts at `in`, which Load passes without the byte order mark.
      const size_t at = in.size() - static_cast<size_t>(after);
      throw SyntaxError(origin + ": " +
                        (to_utf8 ? "the byte at offset " + std::to_string(at) + " is not valid " + encoding
                                 : "a character cannot be written in " + encoding));
    }
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(dst.get())),
                     static_cast<size_t>(xmlBufferLength(dst.get())));
}

}  // namespace

// Builds the elements from libxml2's SAX events, with the place of each tag
// in the text.
class Builder {
 public:
  Builder(Document& doc, std::string origin) : doc_(doc), origin_(std::move(origin)) {}

  void Run() {
    const std::string_view text = doc_.Text();
    // The parser takes the length as an int.
    if (text.size() > static_cast<size_t>(INT32_MAX)) throw SyntaxError(origin_ + ": the file is too large");
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // Without this mark libxml2 does not use the namespace-aware callbacks, startElementNs and
    // endElementNs.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Builder::Start;
    sax.endElementNs = &Builder::End;
    sax.characters = &Builder::Characters;
    sax.cdataBlock = &Builder::Characters;
    sax.entityDecl = &Builder::EntityDecl;
    sax.reference = &Builder::Reference;
    sax.serror = &Builder::Error;
    // The text handed over is UTF-8 whatever its XML declaration still says. That is why the
    // options below include XML_PARSE_IGNORE_ENC: a converted file would otherwise be decoded a
    // second time.
    ctxt_ = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (!ctxt_) throw SyntaxError(origin_ + ": out of memory reading the file");
    // The handlers are copied into the context's own table, so `sax` may be a local. The callbacks
    // receive userData, which Of casts back to the Builder.
    std::memcpy(ctxt_->sax, &sax, sizeof sax);
    ctxt_->userData = this;
    // NOENT: attribute values come decoded ("&amp;" as "&"); no entity can
    // be declared (EntityDecl refuses the file), so none is ever loaded.
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt_);
    // Read before the context is freed below.
    const bool well_formed = ctxt_->wellFormed != 0;
    // A document type declaration leaves a document behind.
    if (ctxt_->myDoc) xmlFreeDoc(ctxt_->myDoc);
    ctxt_->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt_);
    ctxt_ = nullptr;
    // A fault recorded by a callback names its line and column, so it goes before the general
    // message.
    if (!error_.empty()) throw SyntaxError(error_);
    if (!well_formed || !doc_.root_) throw SyntaxError(origin_ + ": the file is not well-formed XML");
  }

 private:
  static Builder& Of(void* ctx) { return *static_cast<Builder*>(ctx); }

  // "prefix:local" (or "local"), kept by the document. libxml2 hands every
  // name out of its dictionary, the same pointers for the same name, so a
  // name met before is found by its pointers (and checked, to be sure).
  std::string_view QualifiedName(const xmlChar* prefix, const xmlChar* local) {
    const auto slot = ((reinterpret_cast<std::uintptr_t>(local) >> 3) * 31 + (reinterpret_cast<std::uintptr_t>(prefix) >> 3)) %
                      std::size(names_);
    // Each slot holds one name, and a name that falls on a taken slot replaces the former one.
    // That costs just another InternName when the former name comes back; its view stays good, as
    // the document keeps the string.
    NameSlot& cached = names_[slot];
    if (cached.local == local && cached.prefix == prefix && Spells(cached.name, prefix, local)) return cached.name;
    scratch_.clear();
    if (prefix) scratch_.append(reinterpret_cast<const char*>(prefix)).push_back(':');
    scratch_.append(reinterpret_cast<const char*>(local));
    cached = {prefix, local, doc_.InternName(scratch_)};
    return cached.name;
  }

  // An attribute's name and namespace, kept by the document; as names, found
  // by libxml2's pointers.
  const AttributeName* AttributeKey(const xmlChar* prefix, const xmlChar* local, const xmlChar* uri) {
    const auto slot = ((reinterpret_cast<std::uintptr_t>(local) >> 3) * 31 + (reinterpret_cast<std::uintptr_t>(prefix) >> 3)) %
                      std::size(attribute_names_);
    AttributeSlot& cached = attribute_names_[slot];
    // The namespace is compared as well, since one prefix can stand for different namespaces in
    // different parts of a document.
    if (cached.key && cached.local == local && cached.prefix == prefix && cached.uri == uri &&
        Spells(cached.key->name, prefix, local) && Spells(cached.key->uri, nullptr, uri ? uri : NoUri()))
      return cached.key;
    cached = {prefix, local, uri, doc_.InternAttribute(QualifiedName(prefix, local), Uri(uri))};
    return cached.key;
  }
  static const xmlChar* NoUri() { return reinterpret_cast<const xmlChar*>(""); }

  // Whether `name` is "prefix:local" (or "local").
  static bool Spells(std::string_view name, const xmlChar* prefix, const xmlChar* local) {
    // `at` counts the characters matched. For "xmi:id" the prefix brings it to 3, the colon to 4
    // and the local part to 6, the full length; a longer name that merely starts this way fails
    // the last test.
    size_t at = 0;
    auto part = [&](const xmlChar* p) {
      for (; *p; ++p, ++at)
        if (at >= name.size() || name[at] != static_cast<char>(*p)) return false;
      return true;
    };
    if (prefix) {
      if (!part(prefix) || at >= name.size() || name[at] != ':') return false;
      ++at;
    }
    return part(local) && at == name.size();
  }

  // Characters the parser hands over: where the text holds them as they
  // read (no reference in them), a view of the text; else a copy kept by the
  // document.
  std::string_view Value(const xmlChar* begin, size_t size) {
    // The bytes are compared as well as placed, so a view is given only where the text really
    // reads like the value. A value with "&amp;" in it, decoded to "&", ends up as a copy.
    const size_t offset = Offset(begin, size);
    const std::string_view text = doc_.Text();
    if (offset != kNone && offset + size <= text.size() && std::memcmp(text.data() + offset, begin, size) == 0)
      return text.substr(offset, size);
    return doc_.Own(std::string_view(reinterpret_cast<const char*>(begin), size));
  }

  // Where in the text the parser's input holds `begin` (and `size` bytes
  // after it); kNone when it is not in the input (a decoded copy).
  size_t Offset(const xmlChar* begin, size_t size = 0) const {
    const xmlParserInputPtr input = ctxt_->input;
    const auto p = reinterpret_cast<std::uintptr_t>(begin), base = reinterpret_cast<std::uintptr_t>(input->base),
               end = reinterpret_cast<std::uintptr_t>(input->end);
    if (ctxt_->inputNr != 1 || p < base || p + size > end) return kNone;
    // The parser may drop text it is done with from the front of its buffer; `consumed` counts
    // that. With 4096 bytes dropped and `begin` 10 bytes into the buffer, the offset is 4106.
    return static_cast<size_t>(input->consumed) + (p - base);
  }

  // A namespace, kept by the document; as names, found by libxml2's pointer.
  std::string_view Uri(const xmlChar* uri) {
    if (!uri) return {};
    // The same pointer is not taken as proof of the same namespace: the characters and the closing
    // zero are compared too.
    for (const auto& [pointer, view] : uris_)
      if (pointer == uri && std::memcmp(view.data(), uri, view.size()) == 0 && uri[view.size()] == 0) return view;
    const std::string_view view = doc_.Intern(reinterpret_cast<const char*>(uri));
    uris_.emplace_back(uri, view);
    return view;
  }

  // Stops the parse with `what` at the parser's place.
  void Fail(const std::string& what) {
    // The first fault is the one reported. Start, End and Characters return at once when error_ is
    // set, so a late callback does not add to a broken tree.
    if (error_.empty())
      error_ = origin_ + ":" + std::to_string(xmlSAX2GetLineNumber(ctxt_)) + ":" +
               std::to_string(xmlSAX2GetColumnNumber(ctxt_)) + ": " + what;
    xmlStopParser(ctxt_);
  }

  // Where the parser is in the text, or kNone inside an entity's text.
  size_t Here() {
    if (ctxt_->inputNr != 1) return kNone;
    const long at = xmlByteConsumed(ctxt_);
    return at < 0 ? kNone : static_cast<size_t>(at);
  }

  static void Start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int,
                    const xmlChar**, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    Builder& b = Of(ctx);
    if (!b.error_.empty()) return;
    const std::string_view text = b.doc_.Text();
    // When this callback runs, the parser stands at the ">" or "/>" that closes the start tag.
    // Anything else there means that the element does not come straight from the text and has no
    // offsets to keep.
    const size_t at = b.Here();
    const bool empty = at != kNone && at + 1 < text.size() && text[at] == '/' && text[at + 1] == '>';
    if (at == kNone || at >= text.size() || (text[at] != '>' && !empty)) {
      b.Fail("elements made by entity references are not supported in a model file");
      return;
    }
    // Elements are added in the order of their start tags, so their `begin` offsets rise; the
    // binary search in At depends on it.
    Element& e = b.doc_.tree_->Add();
    e.name = b.QualifiedName(prefix, local);
    e.uri = b.Uri(uri);
    // start_end is just past the tag. For "<a/>" at offset 10 the parser stands at 12, the "/",
    // and start_end is 14.
    e.start_end = at + (empty ? 2 : 1);
    // The tag's "<" is before its first attribute's value (no "<" can be in
    // between), when the value is read from the text; else before its end.
    size_t before = at;
    if (nb_attributes - nb_defaulted > 0)
      if (const size_t value_at = b.Offset(attributes[3]); value_at < at) before = value_at;
    e.begin = text.rfind('<', before);
    e.empty_tag = empty;
    // The text after the "<" must spell the element's name. This catches a wrong place here,
    // before the writer copies the wrong bytes.
    if (e.begin == std::string::npos || text.substr(e.begin + 1, e.name.size()) != e.name) {
      b.Fail("the start tag of <" + std::string(e.name) + "> could not be placed");
      return;
    }
    // Attributes supplied as defaults by a document type declaration come last in the list and are
    // left out, as they do not stand in the tag.
    const int given = nb_attributes - nb_defaulted;
    e.attributes.reserve(static_cast<size_t>(given));
    for (int i = 0; i < given; ++i) {
      // libxml2 gives five pointers for each attribute: local name, prefix, namespace, and the
      // start and end of the value. The value has no closing zero, so its length is the difference
      // of the last two.
      const xmlChar** a = attributes + 5 * i;
      Attribute& attr = e.attributes.emplace_back();
      attr.key = b.AttributeKey(a[1], a[0], a[2]);
      attr.value = b.Value(a[3], static_cast<size_t>(a[4] - a[3]));
    }
    if (b.stack_.empty()) {
      b.doc_.root_ = &e;
    } else {
      Element* parent = b.stack_.back();
      // An element with children keeps no text: what came before the first child is dropped here,
      // and Characters ignores what follows. It still stands in the file's text, from where
      // WriteElement copies it.
      parent->text = {};
      e.parent = parent;
      parent->children.push_back(&e);
    }
    b.stack_.push_back(&e);
  }

  static void End(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Builder& b = Of(ctx);
    if (!b.error_.empty() || b.stack_.empty()) return;
    Element& e = *b.stack_.back();
    b.stack_.pop_back();
    if (e.empty_tag) {
      // An empty tag has no end tag, so both its offsets fall together just past the "/>".
      e.end_begin = e.end = e.start_end;
      return;
    }
    // Here the parser is already past the end tag. For "<a>x</a>" at offset 0, start_end is 3,
    // end_begin 4 and end 8.
    const size_t at = b.Here();
    const std::string_view text = b.doc_.Text();
    if (at == kNone || at > text.size() || at == 0 || text[at - 1] != '>') {
      b.Fail("the end tag of <" + std::string(e.name) + "> could not be placed");
      return;
    }
    e.end = at;
    e.end_begin = text.rfind('<', at - 1);
    if (e.end_begin == std::string::npos || e.end_begin < e.start_end) b.Fail("the end tag of <" + std::string(e.name) + "> could not be placed");
  }

  static void Characters(void* ctx, const xmlChar* ch, int len) {
    Builder& b = Of(ctx);
    if (!b.error_.empty() || b.stack_.empty()) return;
    Element& e = *b.stack_.back();
    if (!e.children.empty()) return;
    const std::string_view more = b.Value(ch, static_cast<size_t>(len));
    const std::string_view text = b.doc_.Text();
    // The addresses are compared as integers because the text of the element may lie in a string
    // other than the document's, and pointers into different strings have no defined order.
    const auto at = reinterpret_cast<std::uintptr_t>(e.text.data()), from = reinterpret_cast<std::uintptr_t>(text.data());
    const bool in_text = at >= from && at < from + text.size();
    // The parser may hand over one text in pieces. Pieces that adjoin in the file widen the view
    // without a copy. "a &amp; b" does not read in the file as it is decoded, so its pieces are
    // joined in a string the document owns.
    if (e.text.empty())
      e.text = more;
    else if (in_text && e.text.data() + e.text.size() == more.data())
      e.text = std::string_view(e.text.data(), e.text.size() + more.size());  // the text goes on in the file
    else
      e.text = b.doc_.Own(std::string(e.text) + std::string(more));
  }

  // A declaration alone stops the parse, even when the entity is not used anywhere.
  static void EntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    Of(ctx).Fail("the file declares the entity \"" + std::string(reinterpret_cast<const char*>(name)) +
                 "\"; entity declarations are not supported in a model file");
  }

  static void Reference(void* ctx, const xmlChar* name) {
    Of(ctx).Fail("the entity reference &" + std::string(reinterpret_cast<const char*>(name)) +
                 "; is not supported in a model file");
  }

  static void Error(void* ctx, xmlErrorPtr error) {
    Builder& b = Of(ctx);
    // Warnings are passed over. An error is kept even when libxml2 goes on parsing after it, and
    // Run then refuses the file.
    if (!error || error->level < XML_ERR_ERROR || !b.error_.empty()) return;
    std::string message = error->message ? error->message : "not well-formed XML";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // libxml2 puts the column in int2.
    b.error_ = b.origin_ + ":" + std::to_string(error->line) + ":" + std::to_string(error->int2) + ": " + message;
  }

  Document& doc_;
  std::string origin_;
  // Set only while Run is parsing; Offset, Here and Fail need it.
  xmlParserCtxtPtr ctxt_ = nullptr;
  // The open elements, the innermost last: the parent of the next start tag and the owner of the
  // next text.
  std::vector<Element*> stack_;
  std::string error_;
  std::string scratch_;
  // The names met last, by their pointers.
  struct NameSlot {
    const xmlChar* prefix = nullptr;
    const xmlChar* local = nullptr;
    std::string_view name;
  };
  NameSlot names_[509];
  struct AttributeSlot {
    const xmlChar* prefix = nullptr;
    const xmlChar* local = nullptr;
    const xmlChar* uri = nullptr;
    const AttributeName* key = nullptr;
  };
  AttributeSlot attribute_names_[509];
  std::vector<std::pair<const xmlChar*, std::string_view>> uris_;
};

// Equal names share one string, and the view given out points into the set that holds it.
std::string_view Document::InternName(std::string_view name) {
  return *names_.emplace(name).first;
}

// Each call keeps a new copy. A value replaced by an edit stays in memory until Release, so views
// of it held elsewhere do not break.
std::string_view Document::Own(std::string_view value) { return owned_.emplace_back(value); }

// Attributes of the same name and namespace share one entry, to which they hold a pointer.
const AttributeName* Document::InternAttribute(std::string_view name, std::string_view uri) {
  for (const auto& a : attribute_names_)
    if (a.name == name && a.uri == uri) return &a;
  return &attribute_names_.emplace_back(AttributeName{std::string(name), std::string(uri)});
}

std::string_view Document::Intern(std::string_view uri) {
  for (const auto& u : uris_)
    if (u == uri) return u;
  return uris_.emplace_back(uri);
}

Document Document::Parse(std::string bytes, std::string_view origin) {
  // A static's initializer runs once per process, even when several threads parse their first file
  // together.
  static const bool initialized = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialized;
  Document doc;
  doc.origin_ = std::string(origin);
  doc.bytes_ = std::move(bytes);
  // This view ends with Load, whose reserve may move bytes_; nothing after Load reads it.
  const std::string_view in = doc.bytes_;
  std::string encoding;
  // A byte order mark decides before the declaration does. It is kept apart in bom_, so that
  // offsets count from the first character after it and Write can put it back.
  if (in.starts_with("\xEF\xBB\xBF")) {
    doc.bom_ = "\xEF\xBB\xBF";
    encoding = "UTF-8";
  } else if (in.starts_with("\xFF\xFE") || in.starts_with("\xFE\xFF")) {
    doc.bom_ = std::string(in.substr(0, 2));
    encoding = in[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
  } else {
    encoding = DeclaredEncoding(in);
    if (encoding.empty()) encoding = "UTF-8";
  }
  doc.encoding_ = encoding;
  // A UTF-8 file is kept once: the text the offsets count in is the file
  // (after its byte order mark).
  doc.utf8_input_ = IsUtf8Name(encoding);
  if (doc.bom_.empty() && !doc.utf8_input_) {
    // Declared in the file itself, the encoding must write XML's markup as
    // ASCII does (UTF-7 and EBCDIC do not), or what is written anew could
    // not be read back.
    const std::string markup = "<?xml version=\"1.0\"?><a b=\"c\">&#38;</a>";
    // Stays empty when Convert throws, so an encoding libxml2 does not know ends in the same error
    // below as one that writes the markup differently.
    std::string written;
    try {
      written = Convert(encoding, markup, false, doc.origin_);
    } catch (const SyntaxError&) {
    }
    if (written != markup)
      throw SyntaxError(doc.origin_ + ": the file is in the encoding \"" + encoding +
                        "\", which is not supported (it does not write XML's markup as ASCII does)");
  }
  doc.Load();
  if (doc.bom_.size() == 2) {
    // The declaration of a UTF-16 file names its encoding as written.
    if (std::string declared = DeclaredEncoding(doc.converted_); !declared.empty()) doc.encoding_ = declared;
  }
  return doc;
}

// For UTF-16 the byte order comes from the mark, since the declared name in encoding_ may be plain
// "UTF-16", which does not give it. With the mark FF FE the name is UTF-16LE.
std::string Document::ConversionName() const {
  return bom_.size() == 2 ? (bom_[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE") : encoding_;
}

void Document::Load() {
  // Nothing to do when the tree is there. After Release or Reset this builds it again from bytes_,
  // with the encoding that Parse settled.
  if (root_) return;
  if (!utf8_input_) converted_ = Convert(ConversionName(), std::string_view(bytes_).substr(bom_.size()), true, origin_);
  // The elements point into the text: it must stay where it is when the
  // document moves, as a string kept in place of its own (longer than a
  // string holds in itself) does.
  bytes_.reserve(64);
  if (!utf8_input_) converted_.reserve(64);
  // Room for the elements of a file like the one at hand, so that their
  // memory comes in few pieces.
  tree_ = std::make_unique<Tree>(std::max<size_t>(4096, Text().size() * 2));
  try {
    Builder(*this, origin_).Run();
  } catch (...) {
    // Leaves no half-built tree behind; root_ is null again and the bytes are still there.
    Release();
    throw;
  }
  // Elements that Make and Move add later come after this count, so At does not search among them.
  parsed_ = tree_->elements.size();
  const std::string_view t = Text();
  newline_ = "\n";
  // The first line break in the text decides how the line breaks before new elements are written.
  if (size_t nl = t.find('\n'); nl != std::string::npos && nl > 0 && t[nl - 1] == '\r') newline_ = "\r\n";
  // The indentation step: the indentation of the root's first child.
  indent_unit_ = "  ";
  // Only the first child is looked at. Four spaces before it make a step of four spaces; two tabs
  // make a step of one tab. A child that does not open its line leaves the two spaces set above.
  for (Element* c : root_->children) {
    std::string indent = IndentOf(*c);
    if (!indent.empty()) indent_unit_ = indent.substr(0, std::min<size_t>(indent.size(), indent[0] == '\t' ? 1 : indent.size()));
    break;
  }
}

// Ends every element pointer and view given out, and loses edits that were not written. bytes_,
// bom_ and encoding_ stay, so Load can read the document again.
void Document::Release() {
  root_ = nullptr;
  parsed_ = 0;
  tree_.reset();
  edited_.clear();
  owned_.clear();
  owned_.shrink_to_fit();
  names_.clear();
  uris_.clear();
  attribute_names_.clear();
  // The swap gives the memory back, where clear() may keep it.
  std::string().swap(converted_);
}

// bom_, encoding_ and utf8_input_ stay as Parse set them, so the new bytes must have the same byte
// order mark and encoding. The tree is not there until Load.
void Document::Reset(std::string bytes) {
  Release();
  bytes_ = std::move(bytes);
}

Element* Document::At(size_t begin, size_t* hint) const {
  // The elements read come first, in the order of their start tags.
  if (!tree_) return nullptr;
  const auto& elements = tree_->elements;
  const size_t read = std::min(parsed_, elements.size());
  size_t found = kNone;
  // A caller that asks in document order passes the same hint each time. With the hint at 20 the
  // elements 20 to 27 are tried before the binary search; a hit sets the hint just past the
  // element found.
  if (hint)
    for (size_t i = *hint; i < read && i < *hint + 8; ++i)
      if (elements[i]->begin == begin) {
        found = i;
        break;
      }
  if (found == kNone) {
    const auto end = elements.begin() + static_cast<std::ptrdiff_t>(read);
    found = static_cast<size_t>(
        std::lower_bound(elements.begin(), end, begin, [](const Element* e, size_t at) { return e->begin < at; }) -
        elements.begin());
  }
  // `begin` must be exactly where a start tag begins; an offset inside an element gives null, and
  // so does a removed element.
  if (found >= read || elements[found]->begin != begin || elements[found]->removed) return nullptr;
  if (hint) *hint = found + 1;
  return elements[found];
}

// Gives the place in the UTF-8 text of the last Write, without the byte order mark. An element
// that began at 150, inside one that began at 100 and was written at 130, is at 180.
size_t Document::WrittenAt(const Element& e) const {
  // An element copied with an ancestor kept its distance to it.
  for (const Element* a = &e; a; a = a->parent) {
    if (a->removed) return kNone;
    if (a->written_at != kNone) return a->written_at + (a == &e ? 0 : e.begin - a->begin);
  }
  return kNone;
}

// Stops at the first element already marked: marks go all the way up when they are set, so its
// ancestors have theirs. WriteElement copies an unmarked element whole, so an edit that skipped
// this call would be lost.
void Document::Changed(Element& e) {
  for (Element* at = &e; at && !at->changed_below; at = at->parent) at->changed_below = true;
}

void Document::SetAttribute(Element& e, std::string_view name, std::string_view value, std::string_view uri) {
  for (auto& a : e.attributes)
    if (a.name() == name) {
      // Setting the value an attribute already has leaves no mark, so the element's bytes stay as
      // they are.
      if (a.value == value) return;
      a.value = Own(value);
      if (!e.IsNew()) {
        e.attributes_changed = true;
        // WriteStartTag rewrites only the attributes named here. A new element needs no such
        // record, as WriteNew writes it whole.
        edited_[&e].emplace_back(name);
        Changed(e);
      }
      return;
    }
  // `uri` counts only here, where the attribute is added; one found by its name keeps its
  // namespace.
  e.attributes.push_back({InternAttribute(name, uri), Own(value)});
  if (!e.IsNew()) {
    e.attributes_changed = true;
    edited_[&e].emplace_back(name);
    Changed(e);
  }
}

void Document::RemoveAttribute(Element& e, std::string_view name) {
  auto it = std::find_if(e.attributes.begin(), e.attributes.end(), [&](const Attribute& a) { return a.name() == name; });
  if (it == e.attributes.end()) return;
  e.attributes.erase(it);
  if (!e.IsNew()) {
    e.attributes_changed = true;
    // The name is noted though the attribute is gone: WriteStartTag meets it in the old tag, finds
    // no value for it and drops it.
    edited_[&e].emplace_back(name);
    Changed(e);
  }
}

void Document::SetText(Element& e, std::string_view text) {
  if (e.text == text && e.children.empty()) return;
  e.text = Own(text);
  if (!e.IsNew()) {
    e.text_changed = true;
    Changed(e);
  }
}

// The element has no parent yet and is not written until Insert or Move places it. The tree must
// be loaded.
Element& Document::Make(std::string_view name, std::string_view uri) {
  Element& e = tree_->Add();
  e.name = InternName(name);
  e.uri = Intern(uri);
  return e;
}

// `index` counts removed children too, as they stay in the list; kNone, or an index past the end,
// appends. `child` must not stand in another element's list: Move takes it out before it calls
// this.
void Document::Insert(Element& parent, Element& child, size_t index) {
  child.parent = &parent;
  child.removed = false;
  if (index == kNone || index >= parent.children.size())
    parent.children.push_back(&child);
  else
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(index), &child);
  parent.children_changed = true;
  Changed(parent);
}

void Document::Remove(Element& e) {
  if (e.removed) return;
  // The element stays in its parent's list, because WriteElement needs its offsets to step over
  // its text.
  e.removed = true;
  if (e.parent) {
    e.parent->children_changed = true;
    Changed(*e.parent);
  }
}

void Document::Move(Element& e, Element& parent) {
  // Within the same parent nothing happens; the order of the children is not changed.
  if (e.parent == &parent) return;
  if (Element* old = e.parent) {
    auto it = std::find(old->children.begin(), old->children.end(), &e);
    if (it != old->children.end()) {
      if (e.IsNew()) {
        old->children.erase(it);
      } else {
        // The old place keeps a removed stand-in, so that the text around it
        // is written as for a removed element.
        Element& ghost = tree_->Add();
        ghost.name = e.name;
        ghost.begin = e.begin;
        ghost.start_end = e.start_end;
        ghost.end_begin = e.end_begin;
        ghost.end = e.end;
        ghost.removed = true;
        ghost.moved = e.moved;  // a stand-in for an element moved here earlier stands for no text here
        ghost.parent = old;
        *it = &ghost;
        // Tells the new parent's WriteElement that the element's offsets lie outside its own text.
        // They still hold, so an unchanged element is copied from its old place as it was.
        e.moved = true;
      }
      old->children_changed = true;
      Changed(*old);
    }
  }
  // A moved element becomes the last child of its new parent.
  Insert(parent, e);
}

std::string Document::Escape(std::string_view text, bool attribute) const {
  // In a converted file, characters outside ASCII are written as references, so that converting
  // new values back cannot fail on a character the encoding lacks.
  const bool ascii_only = !utf8_input_ && !IsUtf8Name(encoding_);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      // A parser turns a bare carriage return into a line feed, and in attribute values line feeds
      // and tabs into spaces. As references they survive being read back.
      case '\r': out += "&#xD;"; continue;
      case '"':
        out += attribute ? "&quot;" : "\"";
        continue;
      case '\n':
        out += attribute ? "&#xA;" : "\n";
        continue;
      case '\t':
        out += attribute ? "&#x9;" : "\t";
        continue;
      default:
        break;
    }
    if (c < 0x20) continue;  // not allowed in XML 1.0; dropped rather than written broken
    if (c < 0x80 || !ascii_only) {
      out += static_cast<char>(c);
      continue;
    }
    // A character outside ASCII, as a character reference.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + static_cast<size_t>(len) > text.size()) len = 1;
    // The mask takes the length bits off the first byte. For "é", the bytes C3 A9, C3 & 1F is 3;
    // shifted by six bits and joined with 29 that makes E9, written as "&#233;".
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3F);
    out += "&#" + std::to_string(cp) + ";";
    // The loop's own step counts the first byte; this skips the others.
    i += static_cast<size_t>(len - 1);
  }
  return out;
}

std::string Document::IndentOf(const Element& e) const {
  if (e.IsNew()) return {};
  size_t at = e.begin;
  while (at > 0 && (Text()[at - 1] == ' ' || Text()[at - 1] == '\t')) --at;
  // An element that is not the first thing on its line has no indentation to copy. The empty
  // result is the same as for an element at the very start of a line.
  if (at > 0 && Text()[at - 1] != '\n') return {};
  return std::string(Text().substr(at, e.begin - at));
}

std::string Document::ChildIndent(const Element& parent, const std::string& parent_indent) const {
  for (const Element* c : parent.children)
    if (!c->IsNew()) {
      std::string indent = IndentOf(*c);
      // Tells the two empty results of IndentOf apart: after a line break the child really stands
      // at the margin, otherwise the next child is tried.
      if (!indent.empty() || Text()[c->begin - 1] == '\n') return indent;
    }
  return parent_indent + indent_unit_;
}

void Document::WriteStartTag(const Element& e, std::string& out) const {
  // The start tag as written, each edited attribute replaced, dropped or
  // added at the end; the rest, spacing included, stays.
  const size_t close = e.empty_tag ? e.start_end - 2 : e.start_end - 1;
  // The tag without its ">" or "/>": WriteElement writes the closing itself, since an empty tag
  // may have gained content.
  const std::string_view tag(Text().data() + e.begin, close - e.begin);
  const auto it = edited_.find(&e);
  auto edited = [&](std::string_view name) {
    return it != edited_.end() && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
  };
  size_t at = 1 + e.name.size();
  out.append(tag.substr(0, at));
  std::vector<std::string_view> seen;
  for (;;) {
    // Each round takes one attribute with the white space before it. Stepping from quote to quote
    // keeps a "=" or ">" inside a value from being read as markup.
    const size_t name_at = tag.find_first_not_of(" \t\r\n", at);
    if (name_at == std::string_view::npos) break;
    const size_t eq = tag.find('=', name_at);
    const size_t quote = eq == std::string_view::npos ? eq : tag.find_first_of("\"'", eq);
    const size_t close_quote = quote == std::string_view::npos ? quote : tag.find(tag[quote], quote + 1);
    if (close_quote == std::string_view::npos) break;  // not a start tag the parser took; left as it is
    std::string_view name = tag.substr(name_at, eq - name_at);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r' || name.back() == '\n'))
      name.remove_suffix(1);
    seen.push_back(name);
    if (!edited(name)) {
      out.append(tag.substr(at, close_quote + 1 - at));
    } else if (const std::string_view* value = e.Find(name)) {
      // The spacing before the name stays, but the value gets double quotes whatever it had, which
      // Escape allows for. With b set to 3, a='1' b='2' becomes a='1' b="3". A removed attribute
      // is passed over together with the white space before it.
      out.append(tag.substr(at, name_at - at));
      out.append(name).append("=\"").append(Escape(*value, true)).append("\"");
    }
    at = close_quote + 1;
  }
  for (const auto& a : e.attributes)
    if (std::find(seen.begin(), seen.end(), a.name()) == seen.end())
      out.append(" ").append(a.name()).append("=\"").append(Escape(a.value, true)).append("\"");
  out.append(tag.substr(at));
}

// Writes the element from its fields and not from the text. A read element that was moved below a
// new one goes back to WriteElement, so its own formatting survives. The caller has already
// written the line break and `indent`.
void Document::WriteNew(const Element& e, const std::string& indent, std::string& out) const {
  if (!e.IsNew()) {
    WriteElement(e, indent, out);
    return;
  }
  e.written_at = out.size();
  out += "<";
  out += e.name;
  for (const auto& a : e.attributes) out.append(" ").append(a.name()).append("=\"").append(Escape(a.value, true)).append("\"");
  const auto live = e.Live();
  if (live.empty() && e.text.empty()) {
    out += "/>";
    return;
  }
  out += ">";
  // Text is written only when there are no children to write; with children, each gets its own
  // line.
  if (live.empty()) {
    out += Escape(e.text, false);
  } else {
    const std::string inner = indent + indent_unit_;
    for (const Element* c : live) {
      out += newline_ + inner;
      WriteNew(*c, inner, out);
    }
    out += newline_ + indent;
  }
  out.append("</").append(e.name).append(">");
}

void Document::WriteElement(const Element& e, const std::string& indent, std::string& out) const {
  if (e.IsNew()) {
    WriteNew(e, indent, out);
    return;
  }
  // Noted before anything is written, so that WrittenAt can place this element and, by distance,
  // those copied with it.
  e.written_at = out.size();
  if (!e.changed_below) {
    out.append(Text().substr(e.begin, e.end - e.begin));
    return;
  }
  // Either way the closing of the tag is left off: whether it ends in ">" or "/>" depends on the
  // content below.
  if (e.attributes_changed)
    WriteStartTag(e, out);
  else
    out.append(Text().substr(e.begin, (e.empty_tag ? e.start_end - 2 : e.start_end - 1) - e.begin));
  const auto live = e.Live();
  // Changed text is written as the element's whole content, up to the end tag.
  if (e.text_changed) {
    if (e.text.empty() && live.empty() && e.empty_tag) {
      out += "/>";
      return;
    }
    out += ">" + Escape(e.text, false);
    if (e.empty_tag)
      out.append("</").append(e.name).append(">");
    else
      out.append(Text().substr(e.end_begin, e.end - e.end_begin));
    return;
  }
  // An empty tag that gained children is opened up: it gets a ">" in place of its "/>", a line for
  // each child and an end tag on its own line.
  if (e.empty_tag) {
    if (live.empty()) {
      out += "/>";
      return;
    }
    out += ">";
    const std::string inner = ChildIndent(e, indent);
    for (const Element* c : live) {
      out += newline_ + inner;
      WriteElement(*c, inner, out);
    }
    out.append(newline_).append(indent).append("</").append(e.name).append(">");
    return;
  }
  out += ">";
  // Everything before the cursor is already copied or left out on purpose. In "<a>", "  <b/>", "
  // <c/>", "</a>" on four lines with b removed, the blank gap before b is dropped, the cursor
  // jumps past b, and the gap before c brings its line break and indentation.
  size_t cursor = e.start_end;
  const std::string inner = ChildIndent(e, indent);
  for (const Element* c : e.children) {
    if (c->IsNew() || c->moved) {
      // Made anew or moved here: no text of this element is around it.
      if (c->removed) continue;
      out += newline_ + inner;
      WriteNew(*c, inner, out);
      continue;
    }
    // This needs the children that were read to stand in the list in document order, or the gap
    // would have a negative length. Moved elements, which could break the order, are dealt with
    // above.
    std::string_view gap(Text().data() + cursor, c->begin - cursor);
    cursor = c->end;
    if (c->removed) {
      // The line break and indentation before a removed element go with it.
      const size_t keep = gap.find_last_not_of(" \t\r\n");
      // A gap that holds more than white space, such as a comment, is kept up to its last other
      // character.
      out.append(gap.substr(0, keep == std::string_view::npos ? 0 : keep + 1));
      continue;
    }
    out.append(gap);
    WriteElement(*c, IndentOf(*c), out);
  }
  // What follows the last child, the end tag included, comes from the text.
  out.append(Text().substr(cursor, e.end - cursor));
}

std::string Document::Write() const {
  if (!root_) return original();
  // Clears the places of an earlier Write, so that WrittenAt does not mix two outputs.
  for (const Element* e : tree_->elements) e->written_at = kNone;
  // Without a change the original is given back and not converted there and back, so it stays the
  // same byte for byte.
  if (!root_->changed_below) {
    root_->written_at = root_->begin;
    return original();
  }
  std::string out;
  out.reserve(Text().size() + 1024);
  // The declaration and comments before the root, and whatever follows it, are copied as they
  // stand.
  out.append(Text().substr(0, root_->begin));
  WriteElement(*root_, IndentOf(*root_), out);
  out.append(Text().substr(root_->end));
  if (utf8_input_) return bom_.empty() ? out : bom_ + out;
  // The places noted in written_at count in the UTF-8 text, before this conversion.
  return bom_ + Convert(ConversionName(), out, false, origin_);
}

}  // namespace fewn::host::xml
