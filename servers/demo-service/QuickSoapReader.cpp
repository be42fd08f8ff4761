/*
 * Reads the plain, common shape of a SOAP call in one forward pass over the body, without building
 * a tree. An empty result means only that this reader does not take the body, not that the body is
 * wrong, so each doubtful construct may simply be declined. Reader keeps one position that the
 * small read functions advance; a failed one does not put it back, since a failure ends the whole
 * read. Names and attribute values are views into the body, and only the parameter's text is
 * copied, with its references decoded.
 */
#include "QuickSoapReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "SoapNames.h"
#include "text/Utf8.h"
#include "text/AsciiCase.h"

namespace multisoap::demo {
namespace {

// Both names are reserved by XML, and bind() declines a declaration of either.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Attributes and bindings live in fixed arrays of these sizes; one more than fits makes the reader
// decline the body.
constexpr std::size_t kMaxAttributes = 16;
constexpr std::size_t kMaxBindings = 32;
// The largest code point, 1114111, needs seven decimal digits, so ten leave room for a few leading
// zeros.
constexpr std::size_t kMaxReferenceDigits = 10;
constexpr std::size_t kMaxNameLength = 1000;  // well under the full parser's own limit on names

struct QName {
  std::string_view prefix;
  std::string_view local;
  // Views into the body being read, so a QName must not outlive it.
  std::string_view text;  // as written, for the end tag
};

struct Attribute {
  QName name;
  std::string_view value;
};

struct StartTag {
  QName name;
  // Stays empty for an unprefixed tag where no default namespace is declared.
  std::string_view namespaceUri;
  bool empty = false;             // <name/>
  bool parameterMarkers = false;  // href, nil or null: multi-ref or nil forms the full parser resolves
};

struct Binding {
  std::string_view prefix;  // empty for the default namespace
  std::string_view uri;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// ASCII only, and without the colon, at which readQName() splits; a name that starts with any
// other letter is declined.
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// XML's Char production for what a character reference may name.
bool isXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence of an XML character at text's start, 0 if none.
std::size_t utf8CharLength(std::string_view text) {
  std::size_t length = 0;
  const std::optional<char32_t> c = decodeUtf8(text, length);
  return c && isXmlChar(*c) ? length : 0;
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // Accepts exactly Envelope, Body and one operation, with nothing but whitespace between the
  // tags. A Header, a comment or a second operation therefore fails at the tag expected in its
  // place.
  std::optional<SoapCall> read() {
    if (!readProlog()) return std::nullopt;

    StartTag envelope;
    if (!readStartTag(envelope) || envelope.empty || envelope.name.local != "Envelope" ||
        envelope.namespaceUri != kEnvelopeNamespace)
      return std::nullopt;
    const std::size_t envelopeScope = bindingCount_;
    skipSpace();

    StartTag body;
    if (!readStartTag(body) || body.empty || body.name.local != "Body" || body.namespaceUri != kEnvelopeNamespace)
      return std::nullopt;
    const std::size_t bodyScope = bindingCount_;
    skipSpace();

    StartTag operation;
    if (!readStartTag(operation) || operation.namespaceUri != kServiceNamespace) return std::nullopt;
    SoapCall call;
    if (operation.name.local == kGetValue) {
      call.operation = Operation::GetValue;
      if (!operation.empty) {
        // GetValue takes no parameter: both <GetValue/> and a pair of tags with only whitespace
        // between them pass.
        skipSpace();
        if (!readEndTag(operation.name)) return std::nullopt;
      }
    } else if (operation.name.local == kSetValue && !operation.empty) {
      call.operation = Operation::SetValue;
      skipSpace();
      StartTag parameter;
      if (!readStartTag(parameter) || !parameter.name.prefix.empty() || parameter.name.local != kValueParameter ||
          parameter.parameterMarkers)
        return std::nullopt;
      // No whitespace is skipped before the text, because spaces there belong to the value. A
      // self-closed parameter has no text or end tag to read and leaves the value empty.
      if (!parameter.empty && (!readText(call.value) || !readEndTag(parameter.name))) return std::nullopt;
      skipSpace();
      if (!readEndTag(operation.name)) return std::nullopt;
    } else {
      return std::nullopt;
    }

    bindingCount_ = bodyScope;
    skipSpace();
    if (!readEndTag(body.name)) return std::nullopt;
    bindingCount_ = envelopeScope;
    skipSpace();
    if (!readEndTag(envelope.name)) return std::nullopt;
    skipSpace();
    // Only whitespace may follow the envelope.
    if (at_ != in_.size()) return std::nullopt;
    return call;
  }

 private:
  bool atEnd() const { return at_ >= in_.size(); }
  // The '\0' at the end matches no character that callers look for, so they need no end check of
  // their own.
  char peek() const { return atEnd() ? '\0' : in_[at_]; }
  // The first substr() would throw if at_ were past the end; at_ moves only over characters
  // already seen, so it is at most the size.
  bool startsWith(std::string_view text) const { return in_.substr(at_).substr(0, text.size()) == text; }

  bool skipSpace() {
    const std::size_t from = at_;
    while (!atEnd() && isSpace(in_[at_])) ++at_;
    return at_ > from;
  }

  bool expect(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  // Empty both when no name starts here and when the name is too long; callers treat the two
  // alike.
  std::string_view readName() {
    const std::size_t from = at_;
    if (!isNameStart(peek())) return {};
    while (!atEnd() && isNameChar(in_[at_])) ++at_;
    if (at_ - from > kMaxNameLength) return {};
    return in_.substr(from, at_ - from);
  }

  bool readQName(QName& name) {
    const std::size_t from = at_;
    std::string_view first = readName();
    if (first.empty()) return false;
    // For xmlns:s the prefix is xmlns and the local name s. A second colon, as in a:b:c, is left
    // unread, and the caller then fails on it.
    if (peek() == ':') {
      ++at_;
      name.prefix = first;
      name.local = readName();
      if (name.local.empty()) return false;
    } else {
      name.prefix = {};
      name.local = first;
    }
    name.text = in_.substr(from, at_ - from);
    return true;
  }

  // A quoted value of printable ASCII without markup or references, which XML reads as written.
  bool readQuoted(std::string_view& value) {
    const char quote = peek();
    if (quote != '"' && quote != '\'') return false;
    const std::size_t from = ++at_;
    for (; !atEnd() && in_[at_] != quote; ++at_) {
      const char c = in_[at_];
      if (c < 0x20 || c > 0x7E || c == '<' || c == '&') return false;
    }
    if (atEnd()) return false;
    value = in_.substr(from, at_ - from);
    ++at_;
    return true;
  }

  // Only the XML declaration, as the version and UTF-8 encoding, then whitespace.
  bool readProlog() {
    if (startsWith("<?")) {
      if (!startsWith("<?xml")) return false;
      at_ += 5;
      std::string_view value;
      // The whitespace demanded after <?xml keeps out other instructions whose names merely begin
      // that way, such as <?xml-stylesheet.
      if (!skipSpace() || readName() != "version" || !readEquals() || !readQuoted(value) || value != "1.0")
        return false;
      const bool spaced = skipSpace();
      // The encoding may be left out, but nothing else may stand in its place: standalone, with or
      // without an encoding before it, is declined.
      if (spaced && isNameStart(peek())) {
        if (readName() != "encoding" || !readEquals() || !readQuoted(value) || !equalsIgnoringCase(value, "utf-8"))
          return false;
        skipSpace();
      }
      if (!startsWith("?>")) return false;
      at_ += 2;
    }
    skipSpace();
    // An empty body fails here, and so does one that opens with a byte order mark.
    return peek() == '<';
  }

  bool readEquals() {
    skipSpace();
    if (!expect('=')) return false;
    skipSpace();
    return true;
  }

  bool bind(std::string_view prefix, std::string_view uri) {
    // An empty URI would undeclare the default namespace, which the bindings have no way to
    // express.
    if (uri.empty() || uri == kXmlNamespace || uri == kXmlnsNamespace || bindingCount_ == kMaxBindings) return false;
    bindings_[bindingCount_++] = {prefix, uri};
    return true;
  }

  // The namespace a prefix stands for here; false when it is not declared.
  bool resolve(std::string_view prefix, std::string_view& uri) const {
    // Searched from the newest back, so a prefix declared again on an inner tag hides the outer
    // declaration.
    for (std::size_t i = bindingCount_; i-- > 0;) {
      if (bindings_[i].prefix == prefix) {
        uri = bindings_[i].uri;
        return true;
      }
    }
    uri = {};
    return prefix.empty();  // no default namespace: none
  }

  // Attributes are collected first and resolved afterwards, because a tag may use a prefix before
  // declaring it, as in <s:Body s:a="1" xmlns:s="...">. The caller passes a fresh StartTag, as the
  // flags are only ever set here, not cleared.
  bool readStartTag(StartTag& tag) {
    if (!expect('<') || !readQName(tag.name)) return false;
    auto& attributes = attributes_;
    std::size_t count = 0;
    for (;;) {
      const bool spaced = skipSpace();
      if (startsWith("/>")) {
        at_ += 2;
        tag.empty = true;
        break;
      }
      if (expect('>')) break;
      // Attributes must be set apart by whitespace, so a="1"b="2" is declined.
      if (!spaced || count == kMaxAttributes) return false;
      Attribute& attribute = attributes[count];
      if (!readQName(attribute.name) || !readEquals() || !readQuoted(attribute.value)) return false;
      // With x already read, a second x is declined but a:x passes; with a:x read, b:x is declined
      // without comparing namespaces.
      for (std::size_t i = 0; i < count; ++i) {
        // The same name twice, or the same local name under two prefixes (which may name one namespace).
        if (attributes[i].name.local == attribute.name.local &&
            (attributes[i].name.prefix == attribute.name.prefix ||
             (!attributes[i].name.prefix.empty() && !attribute.name.prefix.empty())))
          return false;
      }
      ++count;
    }

    // Declarations go in first; the next loop and the tag's own name then see all of them.
    for (std::size_t i = 0; i < count; ++i) {
      const QName& name = attributes[i].name;
      if (name.prefix.empty() && name.local == "xmlns") {
        if (!bind({}, attributes[i].value)) return false;
      } else if (name.prefix == "xmlns") {
        if (name.local == "xml" || name.local == "xmlns" || !bind(name.local, attributes[i].value)) return false;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      const QName& name = attributes[i].name;
      if (name.prefix == "xmlns" || (name.prefix.empty() && name.local == "xmlns")) continue;
      std::string_view uri;
      if (name.prefix == "xml" || !resolve(name.prefix, uri)) return false;
      // Matched by local name under any declared prefix or none, so xsi:nil counts whatever prefix
      // the client chose.
      if (name.local == "href" || name.local == "nil" || name.local == "null") tag.parameterMarkers = true;
    }
    if (tag.name.prefix == "xml" || tag.name.prefix == "xmlns") return false;
    return resolve(tag.name.prefix, tag.namespaceUri);
  }

  bool readEndTag(const QName& name) {
    if (!startsWith("</")) return false;
    at_ += 2;
    QName end;
    // Compared as written, prefix included: XML wants the same name in both tags, not merely the
    // same namespace.
    if (!readQName(end) || end.text != name.text) return false;
    skipSpace();
    return expect('>');
  }

  bool readReference(std::string& out) {
    static constexpr std::pair<std::string_view, char> kPredefined[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    // The semicolon is part of each pattern; an entity outside these five, such as &nbsp;, falls
    // through and is declined.
    for (const auto& [reference, character] : kPredefined) {
      if (startsWith(reference)) {
        at_ += reference.size();
        out += character;
        return true;
      }
    }
    if (!startsWith("&#")) return false;
    at_ += 2;
    const bool hex = expect('x');
    std::uint32_t code = 0;
    std::size_t digits = 0;
    for (; !atEnd() && in_[at_] != ';'; ++at_, ++digits) {
      const char c = in_[at_];
      int digit = c >= '0' && c <= '9'                 ? c - '0'
                  : hex && c >= 'a' && c <= 'f'        ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F'        ? c - 'A' + 10
                                                       : -1;
      if (digit < 0 || digits == kMaxReferenceDigits) return false;
      // For &#x41; the code goes 4, then 4 * 16 + 1 = 65, the letter A. The range check after each
      // digit keeps the next multiplication well within 32 bits.
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      if (code > 0x10FFFF) return false;
    }
    // Rejects an empty &#;, a missing semicolon and characters XML does not allow, such as &#0; or
    // a surrogate.
    if (digits == 0 || !expect(';') || !isXmlChar(code)) return false;
    appendUtf8(out, code);
    return true;
  }

  // Character data up to the next tag. A carriage return is left to the full parser, which folds
  // line ends; so is "]]>", which XML forbids in text.
  bool readText(std::string& out) {
    while (!atEnd() && in_[at_] != '<') {
      const char c = in_[at_];
      if (c == '&') {
        if (!readReference(out)) return false;
        continue;
      }
      const auto byte = static_cast<unsigned char>(c);
      // Tested as an unsigned byte, since char may be signed and a byte from 0x80 up would then
      // look like a control character. The sequence is checked and copied whole.
      if (byte >= 0x80) {
        const std::size_t length = utf8CharLength(in_.substr(at_));
        if (length == 0) return false;
        out.append(in_.substr(at_, length));
        at_ += length;
        continue;
      }
      // A lone ] is ordinary text; only the full three characters are declined.
      if ((byte < 0x20 && c != '\t' && c != '\n') || (c == ']' && startsWith("]]>"))) return false;
      out += c;
      ++at_;
    }
    // Text that runs to the end of the body has no end tag and fails.
    return !atEnd();
  }

  std::string_view in_;
  std::size_t at_ = 0;
  // Only the entries counted by the current readStartTag() are meaningful; the rest may be left
  // from earlier tags.
  std::array<Attribute, kMaxAttributes> attributes_;  // of the tag being read; one array for all tags
  std::array<Binding, kMaxBindings> bindings_;
  std::size_t bindingCount_ = 0;
};

}  // namespace

// The returned value is a string of its own, so the result may outlive body.
std::optional<SoapCall> readCommonSoapCall(std::string_view body) { return Reader(body).read(); }

}  // namespace multisoap::demo
