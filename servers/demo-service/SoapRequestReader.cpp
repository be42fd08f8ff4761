/*
 * Turns a request body into a SoapCall, trying the quick reader first and falling back to a
 * libxml2 tree. On the full road the body is parsed under a guard that refuses document types and
 * remembers the first fatal error; then the envelope and its header entries are checked, and the
 * first element in the Body picks the operation. SetValue goes on to find its parameter, follow
 * references and extract the text. The nodes passed between these steps are borrowed from the
 * document that parseSoapCall owns and must not outlive it.
 */
#include "SoapRequestReader.h"

#include <libxml/xmlerror.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "DemoErrors.h"
#include "QuickSoapReader.h"
#include "SoapNames.h"
#include "ThreadParserContext.h"
#include "XmlHandles.h"

namespace multisoap::demo {
namespace {

// Bounds the walk along href links, since two elements that point at each other would otherwise
// keep it going forever.
constexpr int kMaxReferenceHops = 16;

// State of one parse, which the C callbacks reach through the parser context's _private pointer.
struct ParseGuard {
  bool documentType = false;
  // The parser reads on after its first fatal error and often ends with a mere consequence of
  // it; the first one names the cause.
  bool errorSeen = false;
  std::string reason;
  int line = 0;
};

// An exception must not travel through libxml2's C frames, hence the catch around the string copy.
// errorSeen is set last, so a copy that fails does not leave a half-filled guard marked as usable.
void recordFirstError(void* context, xmlError* error) {
  auto* guard = static_cast<ParseGuard*>(static_cast<xmlParserCtxt*>(context)->_private);
  if (guard->errorSeen || !error || error->level != XML_ERR_FATAL) return;
  try {
    guard->reason = error->message ? error->message : "";
    guard->line = error->line;
    guard->errorSeen = true;
  } catch (...) {
    // Out of memory inside the C parser: the last error is reported instead.
  }
}

// A DOCTYPE is the only way to declare entities; stopping at its start means no entity is
// declared, loaded or expanded, whatever the declaration holds.
void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxt*>(context);
  static_cast<ParseGuard*>(ctxt->_private)->documentType = true;
  xmlStopParser(ctxt);
}

std::string_view localName(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

std::string namespaceOf(const xmlNode* node) {
  return node->ns ? toString(node->ns->href) : std::string();
}

bool isElement(const xmlNode* node) { return node->type == XML_ELEMENT_NODE; }

const xmlNode* firstElementChild(const xmlNode* parent) {
  for (const xmlNode* child = parent->children; child; child = child->next)
    if (isElement(child)) return child;
  return nullptr;
}

// An attribute by local name, in the given namespace or in none (clients differ in qualifying
// it); with no namespace given, in any.
const xmlAttr* findAttribute(const xmlNode* node, const char* name, const char* namespaceUri) {
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    if (std::strcmp(reinterpret_cast<const char*>(attr->name), name) != 0) continue;
    if (!attr->ns || !namespaceUri || std::strcmp(reinterpret_cast<const char*>(attr->ns->href), namespaceUri) == 0)
      return attr;
  }
  return nullptr;
}

// An absent attribute and an empty one both give an empty string; a caller that must tell them
// apart asks findAttribute first, as findById does.
std::string attributeValue(const xmlNode* node, const char* name, const char* namespaceUri) {
  const xmlAttr* attr = findAttribute(node, name, namespaceUri);
  return attr ? takeString(xmlNodeListGetString(node->doc, attr->children, 1)) : std::string();
}

bool isTrue(const std::string& text) { return text == "1" || text == "true"; }

XmlDocPtr parse(const std::string& body) {
  xmlParserCtxt* ctxt = ThreadParserContext::get();
  if (!ctxt || !ctxt->sax) throw SoapFault::internal("no XML parser available");
  ParseGuard guard;
  // The handlers dereference _private without a check, so it has to point at this call's guard
  // before reading starts. The guard lives on this stack frame, so the exits after the read call
  // done(), which detaches it from the context that the thread keeps.
  ctxt->_private = &guard;
  ctxt->sax->internalSubset = refuseDocumentType;
  ctxt->sax->serror = recordFirstError;
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt, body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT));
  // Tested ahead of well-formedness, because a stopped parse is also an incomplete one and would
  // otherwise be reported as a syntax error.
  if (guard.documentType) {
    ThreadParserContext::done(false);  // stopped mid-document
    throw SoapFault::documentTypeRefused();
  }
  if (!doc || !ctxt->wellFormed) {
    // The last error belongs to the context, which done() may free, so its message and line are
    // copied out before that call.
    const xmlError* last = xmlCtxtGetLastError(ctxt);
    std::string reason = guard.errorSeen             ? guard.reason
                         : last && last->message ? std::string(last->message)
                                                 : std::string("unknown error");
    const int line = guard.errorSeen ? guard.line : last ? last->line : 0;
    ThreadParserContext::done(true);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    throw SoapFault::notWellFormed(reason, line);
  }
  ThreadParserContext::done(true);
  return doc;
}

const xmlNode* findBody(const xmlNode* envelope) {
  if (localName(envelope) != "Envelope")
    throw SoapFault::notAnEnvelope(namespaceOf(envelope), std::string(localName(envelope)));
  if (namespaceOf(envelope) != kEnvelopeNamespace) throw SoapFault::envelopeVersion(namespaceOf(envelope));

  const xmlNode* header = nullptr;
  const xmlNode* body = nullptr;
  for (const xmlNode* child = envelope->children; child; child = child->next) {
    if (!isElement(child)) continue;
    // slot points at whichever variable the child belongs in, so one that is already filled
    // reveals a second Header or Body. The two may come in either order, and children with other
    // names are skipped.
    const xmlNode** slot = localName(child) == "Header" ? &header
                           : localName(child) == "Body" ? &body
                                                        : nullptr;
    if (!slot) continue;
    if (*slot) throw SoapFault::duplicateElement(std::string(localName(child)));
    *slot = child;
  }
  // No header entry is implemented here, so one that is addressed to this service and marked
  // mustUnderstand is refused. This runs before the test for a missing Body, so when both apply
  // the header's Fault is the one reported.
  if (header) {
    for (const xmlNode* entry = header->children; entry; entry = entry->next) {
      if (!isElement(entry)) continue;
      std::string actor = attributeValue(entry, "actor", kEnvelopeNamespace);
      if (!actor.empty() && actor != kNextActor) continue;  // meant for another node
      if (isTrue(attributeValue(entry, "mustUnderstand", kEnvelopeNamespace)))
        throw SoapFault::notUnderstood(std::string(localName(entry)));
    }
  }
  if (!body) throw SoapFault::missingBody();
  return body;
}

// Searches depth first through node, its later siblings and their descendants; where an id occurs
// twice, the first in document order wins.
const xmlNode* findById(const xmlNode* node, const std::string& id) {
  for (; node; node = node->next) {
    if (!isElement(node)) continue;
    // The separate presence test matters for href="#", which asks for an empty id: without it, the
    // first element that has no id at all would match.
    if (findAttribute(node, "id", nullptr) && attributeValue(node, "id", nullptr) == id) return node;
    if (const xmlNode* found = findById(node->children, id)) return found;
  }
  return nullptr;
}

// Follows href="#id" to the element that carries the value (SOAP encoding's multi-ref form).
const xmlNode* resolveReference(const xmlNode* parameter) {
  // Each pass either finds the end of the chain or moves one link on. A chain of 15 links still
  // resolves, because the sixteenth pass finds an element without href; a cycle uses up the passes
  // and ends in the Fault below.
  for (int hop = 0; hop < kMaxReferenceHops; ++hop) {
    std::string href = attributeValue(parameter, "href", nullptr);
    if (href.empty()) return parameter;
    const xmlNode* root = xmlDocGetRootElement(parameter->doc);
    // Only fragments of this same document are followed; an href such as "cid:part1" yields no
    // target and ends in a Fault.
    const xmlNode* target = href.front() == '#' ? findById(root, href.substr(1)) : nullptr;
    if (!target) throw SoapFault::unresolvedReference(kValueParameter, href);
    parameter = target;
  }
  throw SoapFault::unresolvedReference(kValueParameter, attributeValue(parameter, "href", nullptr));
}

// Picks the parameter, resolves its reference and only then looks for a nil marker, so with an
// href it is the target's marker that counts. Nil gives an empty string, which the caller cannot
// tell from an empty value. When several children are present and none is named aValue, position
// does not help and the call is a Fault.
std::string readValue(const xmlNode* operation) {
  const xmlNode* parameter = nullptr;
  int elementCount = 0;
  for (const xmlNode* child = operation->children; child; child = child->next) {
    if (!isElement(child)) continue;
    ++elementCount;
    if (!parameter && localName(child) == kValueParameter) parameter = child;
  }
  // A single parameter also counts by position, whatever a client named it.
  if (!parameter && elementCount == 1) parameter = firstElementChild(operation);
  if (!parameter) throw SoapFault::missingParameter(kSetValue, kValueParameter);

  parameter = resolveReference(parameter);
  if (isTrue(attributeValue(parameter, "nil", nullptr)) ||
      isTrue(attributeValue(parameter, "null", nullptr)))
    return {};
  // Collects the text of all descendants, so elements nested in the value lose their tags but keep
  // their text.
  return takeString(xmlNodeGetContent(parameter));
}

}  // namespace

SoapCall readSoapCall(const std::string& body) {
  // nullopt means that the quick reader did not decide, not that the request is invalid, so it
  // must lead to the full parser and not to a Fault.
  if (std::optional<SoapCall> quick = readCommonSoapCall(body)) return std::move(*quick);
  return parseSoapCall(body);
}

SoapCall parseSoapCall(const std::string& body) {
  XmlDocPtr doc = parse(body);
  const xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (!envelope) throw SoapFault::notAnEnvelope("", "");
  // Just the first element counts as the call. Later siblings in the Body are not examined here,
  // since multi-ref requests place their referenced values there.
  const xmlNode* operation = firstElementChild(findBody(envelope));
  if (!operation) throw SoapFault::emptyBody();

  SoapCall call;
  if (localName(operation) == kGetValue) {
    call.operation = Operation::GetValue;
  } else if (localName(operation) == kSetValue) {
    call.operation = Operation::SetValue;
    call.value = readValue(operation);
  } else {
    throw SoapFault::unknownOperation(std::string(localName(operation)));
  }
  return call;
}

}  // namespace multisoap::demo
