#include "extension/soap/SoapConverter.h"

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <stdexcept>

#include "extension/soap/ComApartment.h"
#include "extension/soap/PlainReplyDecoder.h"
#include "extension/soap/SoapErrors.h"
#include "extension/soap/SoapRuntime.h"
#include "extension/soap/XmlHandles.h"
#include "extension/soap/XmlText.h"
#include "text/AsciiCase.h"
#include "text/Utf8.h"

namespace multisoap {

namespace {

constexpr std::size_t kSourceExcerptCharacters = 40;

// For NUL-terminated texts only.
const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* str(const xmlChar* text) { return text == nullptr ? "" : reinterpret_cast<const char*>(text); }

template <typename T>
T* checked(T* allocated) {
  if (allocated == nullptr) throw std::bad_alloc();
  return allocated;
}

bool isNamed(const xmlNode* node, std::string_view localName) {
  return node->type == XML_ELEMENT_NODE && str(node->name) == localName;
}

std::string_view namespaceOf(const xmlNode* node) {
  return node->ns != nullptr ? std::string_view(str(node->ns->href)) : std::string_view();
}

xmlNode* firstElementChild(const xmlNode* node) {
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return child;
  }
  return nullptr;
}

std::string noNamespaceAttribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, xml(name));
  std::string text = str(value);
  xmlFree(value);
  return text;
}

std::string textContent(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = str(content);
  xmlFree(content);
  return text;
}

// The node's markup as UTF-8, without re-encoding non-ASCII characters as references.
std::string serialized(xmlNode* node) {
  XmlBuffer buffer(checked(xmlBufferCreate()));
  XmlSaveContext save(checked(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL)));
  xmlSaveTree(save.get(), node);
  xmlSaveClose(save.release());  // flushes into buffer
  return std::string(str(xmlBufferContent(buffer.get())), static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

// Text of a lone text child, else the markup of all children (CDATA and elements as XML).
std::string elementValue(const xmlNode* element) {
  const xmlNode* first = element->children;
  if (first == nullptr) return {};
  if (first->next == nullptr && first->type == XML_TEXT_NODE) return str(first->content);
  std::string value;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) value += serialized(child);
  return value;
}

// Character data and attribute values: what XML requires, plus CR, which a parser would otherwise
// turn into a line feed.
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* escape = nullptr;
    switch (text[i]) {
      case '<': escape = "&lt;"; break;
      case '>': escape = "&gt;"; break;
      case '&': escape = "&amp;"; break;
      case '\r': escape = "&#13;"; break;
      case '"': escape = attribute ? "&quot;" : nullptr; break;
      case '\n': escape = attribute ? "&#10;" : nullptr; break;
      case '\t': escape = attribute ? "&#9;" : nullptr; break;
      default: break;
    }
    if (escape == nullptr) continue;
    out.append(text.substr(plain, i - plain)).append(escape);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

std::string_view envelopePrefixOf(std::string_view xmlNamespace) {
  if (xmlNamespace == TSoapConverter::kEnvelopeNamespace) return "SOAP-ENV";
  if (xmlNamespace == TSoapConverter::kSchemaNamespace) return "xsd";
  if (xmlNamespace == TSoapConverter::kSchemaInstanceNamespace) return "xsi";
  if (xmlNamespace == TSoapConverter::kEncodingNamespace) return "SOAP-ENC";
  return {};
}

// The next node after node's subtree in document order, within root.
xmlNode* nextAfterSubtree(xmlNode* node, const xmlNode* root) {
  for (; node != nullptr && node != root; node = node->parent) {
    if (node->next != nullptr) return node->next;
  }
  return nullptr;
}

// White-space preservation is off: text nodes of blanks only go. Iterative, so depth costs no stack.
void dropBlankTextNodes(xmlNode* root) {
  xmlNode* node = root->children;
  while (node != nullptr) {
    if (node->type == XML_TEXT_NODE && xmlIsBlankNode(node)) {
      xmlNode* next = nextAfterSubtree(node, root);
      xmlUnlinkNode(node);
      xmlFreeNode(node);
      node = next;
    } else if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
    } else {
      node = nextAfterSubtree(node, root);
    }
  }
}

std::string sourceLine(std::string_view text, int line) {
  if (line < 1) line = 1;
  std::size_t start = 0;
  for (int current = 1; current < line; ++current) {
    const std::size_t lineFeed = text.find('\n', start);
    if (lineFeed == std::string_view::npos) return {};
    start = lineFeed + 1;
  }
  std::string_view rest = text.substr(start);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return utf8Prefix(rest, kSourceExcerptCharacters);
}

// What the parser's callbacks found while one reply was read. It lives on the reader's stack and
// the callbacks reach it through the parser context: as a thread-local with a destructor it would
// have every thread that outlives the library's unloading run freed code when it ends.
struct ParseReport {
  // A document type declaration stops the parser before its internal subset is read, so no
  // entity of the reply is ever declared, loaded or expanded.
  int refusedDocumentTypeLine = 0;
  // The parser goes on after its first fatal error, and what it reports last is often only a
  // consequence (the end of data in a tag left open by a mismatch); the first one names the cause.
  bool errorSeen = false;
  std::string errorReason;
  int errorLine = 0;
};

// The callbacks get the context's user data, which is the context itself (the SAX2 tree builder
// needs it so); the report hangs on the context's field for its user.
ParseReport* reportOf(void* context) {
  return context != nullptr ? static_cast<ParseReport*>(static_cast<xmlParserCtxt*>(context)->_private) : nullptr;
}

// Hangs a report on the context for one read and takes it off again.
class ReportScope {
 public:
  ReportScope(xmlParserCtxt* parser, ParseReport& report) : parser_(parser) { parser_->_private = &report; }
  ~ReportScope() { parser_->_private = nullptr; }
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;

 private:
  xmlParserCtxt* parser_;
};

void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  if (ParseReport* report = reportOf(context)) report->refusedDocumentTypeLine = std::max(1, xmlSAX2GetLineNumber(context));
  xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

void recordFirstParseError(void* context, xmlError* error) {
  ParseReport* report = reportOf(context);
  if (report == nullptr || report->errorSeen || error == nullptr || error->level != XML_ERR_FATAL) return;
  try {
    report->errorReason = error->message != nullptr ? error->message : "";
    report->errorLine = error->line;
    report->errorSeen = true;
  } catch (...) {
    // Out of memory inside the C parser: the last error is reported instead.
  }
}

void ignoreStructuredError(void*, xmlError*) {}

// Some of libxml2's reports (encoding errors) bypass the parser context and go to the thread's
// handler, which prints to stderr by default; while a reply is parsed they are silenced too.
class QuietXmlErrors {
 public:
  QuietXmlErrors() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
  }
  ~QuietXmlErrors() { xmlSetStructuredErrorFunc(context_, handler_); }
  QuietXmlErrors(const QuietXmlErrors&) = delete;
  QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* context_;
};

// A parser context is costly to set up, so a converter keeps one; its name dictionary only grows,
// so a context that has seen too many names is replaced.
constexpr std::size_t kMaxDictionaryNames = 4096;

XmlDocument parseReply(std::string_view reply, XmlParserContext& parser) {
  if (reply.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("reply too large to parse");
  if (!parser || parser->dict == nullptr || xmlDictSize(parser->dict) > static_cast<int>(kMaxDictionaryNames)) {
    parser.reset(checked(xmlNewParserCtxt()));
    parser->sax->internalSubset = refuseDocumentType;
    parser->sax->serror = recordFirstParseError;
  }
  ParseReport report;
  XmlDocument doc;
  {
    const ReportScope reporting(parser.get(), report);
    const QuietXmlErrors quiet;
    doc.reset(xmlCtxtReadMemory(parser.get(), reply.data(), static_cast<int>(reply.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  }
  if (report.refusedDocumentTypeLine != 0) {
    const int line = report.refusedDocumentTypeLine;
    throw EXmlParseError::documentTypeRefused(line, sourceLine(reply, line));
  }
  if (!doc || !parser->wellFormed) {
    const xmlError* last = xmlCtxtGetLastError(parser.get());
    std::string reason = report.errorSeen                              ? std::move(report.errorReason)
                         : last != nullptr && last->message != nullptr ? std::string(last->message)
                                                                      : std::string("Unknown parse error");
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    const int line = report.errorSeen ? report.errorLine : last != nullptr ? last->line : 0;
    throw EXmlParseError(std::move(reason), line, sourceLine(reply, line));
  }
  return doc;
}

void checkHeaderEntries(const xmlNode* header) {
  for (const xmlNode* entry = header->children; entry != nullptr; entry = entry->next) {
    if (entry->type != XML_ELEMENT_NODE) continue;
    std::string mustUnderstand = noNamespaceAttribute(entry, "mustUnderstand");
    if (mustUnderstand.empty()) {
      xmlChar* value = xmlGetNsProp(entry, xml("mustUnderstand"), xml(TSoapConverter::kEnvelopeNamespace.data()));
      mustUnderstand = str(value);
      xmlFree(value);
    }
    if (mustUnderstand == "1" || equalsIgnoringCase(mustUnderstand, "true")) {
      throw ERemoteFault::mustUnderstand(str(entry->name));
    }
  }
}

[[noreturn]] void raiseFault(xmlNode* fault) {
  std::string code, message, actor, detail;
  for (xmlNode* child = fault->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = str(child->name);
    if (equalsIgnoringCase(name, "faultcode")) {
      code = textContent(child);
    } else if (equalsIgnoringCase(name, "faultstring")) {
      message = textContent(child);
    } else if (equalsIgnoringCase(name, "faultactor")) {
      actor = textContent(child);
    } else if (equalsIgnoringCase(name, "detail")) {
      detail = serialized(child);
    }
  }
  throw ERemoteFault(std::move(message), std::move(code), std::move(actor), std::move(detail));
}

xmlNode* chooseResultElement(xmlNode* response, const std::vector<std::string>& returnPartNames) {
  xmlNode* only = nullptr;
  int count = 0;
  for (xmlNode* child = response->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && ++count == 1) only = child;
  }
  if (count == 1) return only;
  for (xmlNode* child = response->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    for (const std::string& name : returnPartNames) {
      if (equalsIgnoringCase(str(child->name), name)) return child;
    }
  }
  throw ESoapConvertError::noResultElement(serialized(response));
}

// href="#id" names an element among the children of the response element or of an ancestor.
xmlNode* resolveReference(xmlNode* result, xmlNode* response) {
  const std::string href = noNamespaceAttribute(result, "href");
  if (href.size() < 2 || href.front() != '#') return result;
  const std::string_view id = std::string_view(href).substr(1);
  for (xmlNode* scope = response; scope != nullptr && scope->type == XML_ELEMENT_NODE; scope = scope->parent) {
    for (xmlNode* child = scope->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE && noNamespaceAttribute(child, "id") == id) return child;
    }
  }
  return result;
}

}  // namespace

std::string TSoapConverter::buildRequest(const SoapCall& call) const {
  if (!inMultithreadedApartment()) throw EXmlUnavailable();
  if (!Encoding.empty() && !equalsIgnoringCase(Encoding, "UTF-8")) {
    throw ESoapConvertError::unsupportedEncoding(Encoding);
  }
  for (const SoapArgument& argument : call.arguments) {
    if (!isXmlText(argument.value)) throw EInvalidXmlText::forParameter(argument.name);
  }

  // Written straight out, node by node: a document tree costs more than the whole exchange may.
  std::size_t expectedSize = 512 + call.operation.size() * 2 + call.xmlNamespace.size();
  for (const SoapArgument& argument : call.arguments) expectedSize += argument.name.size() * 2 + argument.value.size() + 32;
  std::string out;
  out.reserve(expectedSize);
  out += "<?xml version=\"1.0\"";
  if (!Encoding.empty()) out.append(" encoding=\"").append(Encoding).append("\"");
  out += "?>";
  out.append("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"").append(kEnvelopeNamespace);
  out.append("\" xmlns:xsd=\"").append(kSchemaNamespace);
  out.append("\" xmlns:xsi=\"").append(kSchemaInstanceNamespace);
  out.append("\" xmlns:SOAP-ENC=\"").append(kEncodingNamespace).append("\">");
  out.append("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"").append(kEncodingNamespace).append("\">");

  // The operation's prefix: the Envelope's own for a namespace it declares, else the first free
  // "NS<n>" declared on the operation element (the Envelope binds no prefix of that form: NS1).
  std::string_view prefix = envelopePrefixOf(call.xmlNamespace);
  const bool declare = prefix.empty();
  if (declare) prefix = "NS1";
  out.append("<").append(prefix).append(":").append(call.operation);
  if (declare) {
    out.append(" xmlns:").append(prefix).append("=\"");
    appendEscaped(out, call.xmlNamespace, true);
    out += '"';
  }
  if (call.arguments.empty()) {
    out += "/>";
  } else {
    out += '>';
    const bool typed = !Options.contains(TSOAPConvertOption::soSendUntyped);
    for (const SoapArgument& argument : call.arguments) {
      // Parameters are in no namespace; xsi:type names the schema type under the Envelope's "xsd".
      out.append("<").append(argument.name);
      if (typed) out.append(" xsi:type=\"xsd:").append(argument.xsdType).append("\"");
      if (argument.value.empty()) {
        out += "/>";
      } else {
        out += '>';
        appendEscaped(out, argument.value, false);
        out.append("</").append(argument.name).append(">");
      }
    }
    out.append("</").append(prefix).append(":").append(call.operation).append(">");
  }
  out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return out;
}

std::string TSoapConverter::decodeResponse(std::string_view reply, bool wantResult,
                                           const std::vector<std::string>& returnPartNames) const {
  if (!inMultithreadedApartment()) throw EXmlUnavailable();
  if (std::optional<std::string> value = decodePlainReply(reply, wantResult, returnPartNames)) return std::move(*value);
  initializeSoapRuntime();
  XmlDocument doc = parseReply(reply, parser_);

  xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (envelope == nullptr) throw ESoapConvertError::noDocumentElement();
  if (!isNamed(envelope, "Envelope") || namespaceOf(envelope) != kEnvelopeNamespace) {
    throw ESoapConvertError::notAnEnvelope(namespaceOf(envelope), str(envelope->name));
  }
  dropBlankTextNodes(envelope);
  if (envelope->children == nullptr) throw ESoapConvertError::invalidEnvelope();

  bool seenHeader = false;
  bool seenBody = false;
  std::string result;
  for (xmlNode* child = envelope->children; child != nullptr; child = child->next) {
    if (isNamed(child, "Header")) {
      if (seenHeader) throw ESoapConvertError::invalidEnvelope();
      seenHeader = true;
      checkHeaderEntries(child);
    } else if (isNamed(child, "Body")) {
      if (seenBody) throw ESoapConvertError::invalidEnvelope();
      seenBody = true;
      xmlNode* response = firstElementChild(child);
      if (response == nullptr) continue;
      if (isNamed(response, "Fault")) raiseFault(response);
      if (wantResult) {
        xmlNode* element = resolveReference(chooseResultElement(response, returnPartNames), response);
        result = elementValue(element);
      }
    }
  }
  return result;
}

}  // namespace multisoap
