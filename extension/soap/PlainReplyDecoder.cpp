/*
 * Decodes simple SOAP replies in one pass and returns nullopt for every reply outside its narrow
 * subset, which does not mean that the reply is malformed. PlainReader first turns the whole text
 * into a flat vector of nodes linked by index. decodePlainReply then walks from the envelope to
 * the body, to the first element in it and to the result inside that. Nodes hold views into the
 * reply text, so that text must outlive them; the result itself is copied out.
 */
#include "extension/soap/PlainReplyDecoder.h"

#include <algorithm>

#include "text/AsciiCase.h"

namespace multisoap {

namespace {

// 1 MiB. A node takes at least one byte of input, so this also keeps node indexes well within an
// int.
constexpr std::size_t kMaxPlainReplyBytes = 1u << 20;
// Counts open elements: with 64 open, an empty-element tag is still read, but a further start tag
// is refused.
constexpr std::size_t kMaxDepth = 64;
// Bounds the pairwise name check in startTag to 32 * 31 / 2 = 496 comparisons.
constexpr std::size_t kMaxAttributes = 32;
constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

// Printable ASCII, tab and line feed. A carriage return (line ends are normalised), NUL, other
// control characters and every non-ASCII byte (encodings, byte-order marks) go to the full decoder.
bool plainByte(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool reservedPrefix(std::string_view prefix) { return prefix == "xml" || prefix == "xmlns"; }

struct QName {
  std::string_view text;
  std::string_view prefix;  // empty when unprefixed
  std::string_view local;
};

// Children form a chain: firstChild, then next from one to the other, with -1 as the end. Links
// are indexes because the vector may move its nodes as it grows.
struct Node {
  bool element = false;
  std::string_view local;         // elements
  std::string_view xmlNamespace;  // elements
  std::string_view text;          // text nodes: as sent, references not yet replaced
  // In SOAP 1.1 encoding an href refers to a value held by another element, so such a result is
  // not decoded here.
  bool hasHref = false;
  int firstChild = -1;
  int next = -1;
};

struct Binding {
  std::string_view prefix;  // empty: the default namespace
  std::string_view uri;
};

struct Attribute {
  QName name;
  std::string_view value;
};

// Reads the document into nodes, refusing everything outside the plain subset. Each refusal is
// something the full parser rejects, reports or represents differently, or simply rare.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : in_(text) {
    nodes_.reserve(16);
    lastChild_.reserve(16);
    open_.reserve(8);
    bindings_.reserve(8);
    attributes_.reserve(8);
  }

  // Succeeds only if one root element, with blanks around it at most, takes up the rest of the
  // text. After a false return the nodes are incomplete and must not be used.
  bool read() {
    if (in_.empty() || in_.size() > kMaxPlainReplyBytes) return false;
    if (!std::all_of(in_.begin(), in_.end(), [](char c) { return plainByte(static_cast<unsigned char>(c)); })) {
      return false;
    }
    // A declaration counts only at the very first byte. After leading blanks it reaches startTag,
    // which refuses it because "?" starts no name.
    if (in_.substr(0, 5) == "<?xml" && !readDeclaration()) return false;
    skipBlanks();
    if (!at('<') || !startTag()) return false;
    // A root written as an empty-element tag opens nothing, so the loop is skipped.
    while (!open_.empty()) {
      if (pos_ >= in_.size()) return false;
      if (!at('<')) {
        if (!text()) return false;
      } else if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '/') {
        if (!endTag()) return false;
      } else if (!startTag()) {
        return false;  // comments, CDATA sections, processing instructions, declarations
      }
    }
    skipBlanks();
    return pos_ == in_.size();
  }

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  struct Open {
    int node;
    std::string_view name;
    std::size_t bindings;  // bindings_.size() before the element's own declarations
  };

  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }
  // Tells whether it passed any blank, which callers use to insist on a gap before an attribute.
  bool skipBlanks() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && blank(in_[pos_])) ++pos_;
    return pos_ != start;
  }
  // A mismatch leaves pos_ alone, so the caller can try another word. substr throws if pos_ is
  // past the end, so every step has to keep it at most in_.size().
  bool take(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Splits at the one colon allowed: "soap:Body" gives prefix "soap" and local "Body", while ":a",
  // "a:" and "a:b:c" are refused. A refusal may leave pos_ moved, which does no harm as the whole
  // read ends with it.
  bool readName(QName& name) {
    const std::size_t start = pos_;
    if (pos_ >= in_.size() || !nameStart(in_[pos_])) return false;
    while (pos_ < in_.size() && nameChar(in_[pos_])) ++pos_;
    std::size_t colon = std::string_view::npos;
    if (at(':')) {
      colon = pos_++;
      if (pos_ >= in_.size() || !nameStart(in_[pos_])) return false;
      while (pos_ < in_.size() && nameChar(in_[pos_])) ++pos_;
      if (at(':')) return false;
    }
    name.text = in_.substr(start, pos_ - start);
    name.prefix = colon == std::string_view::npos ? std::string_view() : in_.substr(start, colon - start);
    name.local = colon == std::string_view::npos ? name.text : in_.substr(colon + 1, pos_ - colon - 1);
    return true;
  }

  // Eq and a quoted value; the value holds no reference, no "<" and no blank that would be normalised.
  bool readValue(std::string_view& value) {
    skipBlanks();
    if (!take("=")) return false;
    skipBlanks();
    if (!at('"') && !at('\'')) return false;
    const char quote = in_[pos_++];
    const std::size_t end = in_.find(quote, pos_);
    if (end == std::string_view::npos) return false;
    value = in_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return std::none_of(value.begin(), value.end(), [](char c) { return c == '<' || c == '&' || c == '\t' || c == '\n'; });
  }

  // version "1.0", then optionally a UTF-8 encoding and a standalone declaration, in that order.
  bool readDeclaration() {
    // Steps over the "<?xml" that read has matched.
    pos_ = 5;
    std::string_view value;
    if (!skipBlanks() || !take("version") || !readValue(value) || value != "1.0") return false;
    bool encoding = false, standalone = false;
    while (true) {
      const bool spaced = skipBlanks();
      // The end may follow a value directly, but a further attribute needs a blank before it.
      if (take("?>")) return true;
      if (!spaced) return false;
      if (!encoding && !standalone && take("encoding")) {
        if (!readValue(value) || !equalsIgnoringCase(value, "UTF-8")) return false;
        encoding = true;
      } else if (!standalone && take("standalone")) {
        if (!readValue(value) || (value != "yes" && value != "no")) return false;
        standalone = true;
      } else {
        return false;
      }
    }
  }

  // Searches from the newest binding, so an inner declaration hides an outer one of the same
  // prefix. Nullopt means an undeclared prefix, unlike the empty view for a name in no namespace.
  std::optional<std::string_view> resolve(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    if (prefix.empty()) return std::string_view();  // no default namespace: in no namespace
    return std::nullopt;
  }

  // Links the node under the innermost open element; the root has none and so becomes node 0. For
  // children 1 and 2 of node 0, firstChild of 0 becomes 1, next of 1 becomes 2, and lastChild_[0]
  // ends as 2, which spares a walk along the chain. lastChild_ must grow with nodes_, as both
  // share the index.
  int append(Node node) {
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back(node);
    if (!open_.empty()) {
      const int parent = open_.back().node;
      if (nodes_[parent].firstChild < 0) {
        nodes_[parent].firstChild = index;
      } else {
        nodes_[lastChild_[parent]].next = index;
      }
      lastChild_[parent] = index;
    }
    lastChild_.push_back(-1);
    return index;
  }

  bool startTag() {
    ++pos_;  // "<"
    QName name;
    if (!readName(name) || reservedPrefix(name.prefix)) return false;
    attributes_.clear();
    while (true) {
      const bool spaced = skipBlanks();
      // A "/" without ">" after it also ends the loop and then fails at both take calls below.
      if (at('/') || at('>')) break;
      if (!spaced || attributes_.size() == kMaxAttributes) return false;
      Attribute attribute;
      if (!readName(attribute.name) || !readValue(attribute.value)) return false;
      attributes_.push_back(attribute);
    }
    // Doubled names, by local part and whatever the prefix, are left to the full parser's rules.
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
      for (std::size_t j = i + 1; j < attributes_.size(); ++j) {
        if (attributes_[i].name.local == attributes_[j].name.local) return false;
      }
    }

    // Declarations are bound before any prefix is resolved, since an element's name and attributes
    // may use a prefix declared later in the same tag.
    const std::size_t bindingsBefore = bindings_.size();
    for (const Attribute& attribute : attributes_) {
      const bool declaresDefault = attribute.name.text == "xmlns";
      if (!declaresDefault && attribute.name.prefix != "xmlns") continue;
      const std::string_view prefix = declaresDefault ? std::string_view() : attribute.name.local;
      if (reservedPrefix(prefix) || attribute.value.empty() ||
          attribute.value.find("http://www.w3.org/XML/1998/namespace") != std::string_view::npos ||
          attribute.value.find("http://www.w3.org/2000/xmlns/") != std::string_view::npos) {
        return false;
      }
      bindings_.push_back(Binding{prefix, attribute.value});
    }

    Node node;
    node.element = true;
    node.local = name.local;
    const std::optional<std::string_view> uri = resolve(name.prefix);
    if (!uri) return false;
    node.xmlNamespace = *uri;
    for (const Attribute& attribute : attributes_) {
      if (attribute.name.text == "xmlns" || attribute.name.prefix == "xmlns") continue;
      if (!attribute.name.prefix.empty() && (reservedPrefix(attribute.name.prefix) || !resolve(attribute.name.prefix))) {
        return false;
      }
      if (attribute.name.local == "href") node.hasHref = true;
    }
    const int index = append(node);

    if (take("/>")) {
      // An empty element has no content, so its declarations end here and it is never opened.
      bindings_.resize(bindingsBefore);
      return true;
    }
    if (!take(">") || open_.size() == kMaxDepth) return false;
    open_.push_back(Open{index, name.text, bindingsBefore});
    return true;
  }

  // Called only while an element is open. The name must match as written, prefix included, even if
  // another prefix stands for the same namespace. The element's own declarations go out of force
  // with it.
  bool endTag() {
    pos_ += 2;  // "</"
    QName name;
    if (!readName(name) || name.text != open_.back().name) return false;
    skipBlanks();
    if (!take(">")) return false;
    bindings_.resize(open_.back().bindings);
    open_.pop_back();
    return true;
  }

  // Character data up to the next tag: only the predefined entities, never "]]>".
  bool text() {
    const std::size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) return false;
    const std::string_view run = in_.substr(pos_, end - pos_);
    pos_ = end;
    if (run.find("]]>") != std::string_view::npos) return false;
    // replacedReferences relies on this check: each "&" kept in a text node starts one of these
    // five references, semicolon included.
    for (std::size_t amp = run.find('&'); amp != std::string_view::npos; amp = run.find('&', amp + 1)) {
      const std::string_view rest = run.substr(amp);
      if (rest.substr(0, 4) != "&lt;" && rest.substr(0, 4) != "&gt;" && rest.substr(0, 5) != "&amp;" &&
          rest.substr(0, 6) != "&quot;" && rest.substr(0, 6) != "&apos;") {
        return false;
      }
    }
    // White space alone is no node: the decoder drops such text.
    if (std::all_of(run.begin(), run.end(), blank)) return true;
    Node node;
    node.text = run;
    append(node);
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Node> nodes_;
  std::vector<int> lastChild_;  // per node
  std::vector<Open> open_;
  std::vector<Binding> bindings_;
  std::vector<Attribute> attributes_;
};

// Goes through the text once, so "&amp;lt;" becomes "&lt;" and is not replaced again. For "a&lt;b"
// it copies "a", adds "<", moves past the semicolon and copies "b".
std::string replacedReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t amp = text.find('&', pos);
    // Without a further "&" the length is huge and substr cuts it to the rest of the text.
    out.append(text.substr(pos, amp - pos));
    if (amp == std::string_view::npos) break;
    const std::size_t semicolon = text.find(';', amp);
    const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    // The last case is "apos", the only name left after the check in PlainReader.
    out += name == "lt" ? '<' : name == "gt" ? '>' : name == "amp" ? '&' : name == "quot" ? '"' : '\'';
    pos = semicolon + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> decodePlainReply(std::string_view reply, bool wantResult,
                                            const std::vector<std::string>& returnPartNames) {
  PlainReader reader(reply);
  if (!reader.read()) return std::nullopt;
  const std::vector<Node>& nodes = reader.nodes();
  // Visits child elements in document order until visit returns false; text between them is passed
  // over.
  const auto elementChildren = [&](int parent, auto visit) {
    for (int child = nodes[parent].firstChild; child >= 0; child = nodes[child].next) {
      if (nodes[child].element && !visit(child)) return;
    }
  };

  // read succeeds only after a start tag, so node 0 exists and is the root element.
  const Node& envelope = nodes[0];
  if (envelope.local != "Envelope" || envelope.xmlNamespace != kEnvelopeNamespace || envelope.firstChild < 0) {
    return std::nullopt;
  }
  int body = -1;
  bool plain = true;
  // Header and Body are matched by local name alone, in whatever namespace. A Header or a second
  // Body clears plain and stops the walk.
  elementChildren(0, [&](int child) {
    if (nodes[child].local == "Header" || (nodes[child].local == "Body" && body >= 0)) return plain = false;
    if (nodes[child].local == "Body") body = child;
    return true;
  });
  if (!plain || body < 0) return std::nullopt;

  // Takes the first element in the body and ignores those after it.
  int response = -1;
  elementChildren(body, [&](int child) {
    response = child;
    return false;
  });
  if (response < 0 || nodes[response].local == "Fault") return std::nullopt;
  // An empty string means success with nothing to return, as opposed to nullopt.
  if (!wantResult) return std::string();

  int only = -1, count = 0, named = -1;
  elementChildren(response, [&](int child) {
    if (++count == 1) only = child;
    if (named < 0 && std::any_of(returnPartNames.begin(), returnPartNames.end(), [&](const std::string& part) {
          return equalsIgnoringCase(nodes[child].local, part);
        })) {
      named = child;
    }
    return true;
  });
  // A sole child is the result whatever its name. Among several, the first in document order that
  // bears one of the names is taken, whatever the order of the names: for "id", "Return", "Result"
  // it is "Return". No match leaves -1.
  const int result = count == 1 ? only : named;
  if (result < 0 || nodes[result].hasHref) return std::nullopt;

  const int content = nodes[result].firstChild;
  // Also reached for a result of white space alone, as such text makes no node.
  if (content < 0) return std::string();
  // The result must be one run of text; child elements, with or without text around them, are
  // refused.
  if (nodes[content].element || nodes[content].next >= 0) return std::nullopt;
  return replacedReferences(nodes[content].text);
}

}  // namespace multisoap
