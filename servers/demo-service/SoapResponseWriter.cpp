/*
 * Builds each reply as a libxml2 tree and serialises it to a string. newEnvelope lays out the
 * root, its namespaces and an empty Body; each writer hangs its own element there and passes the
 * envelope to serialize. The nodes belong to the document held by Envelope, so that one handle
 * frees them together, and the raw pointers beside it are valid only as long as the document
 * lives.
 */
#include "SoapResponseWriter.h"

#include <libxml/xmlstring.h>

#include <new>
#include <stdexcept>

#include "SoapNames.h"
#include "XmlHandles.h"

namespace multisoap::demo {
namespace {

// serialize puts this in front itself and saves with XML_SAVE_NO_DECL, so the reply carries one
// declaration and not two.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

xmlNode* addElement(xmlNode* parent, xmlNs* ns, const char* name);

struct Envelope {
  XmlDocPtr doc;
  xmlNode* body = nullptr;
  xmlNs* envelopeNs = nullptr;
  xmlNs* schemaInstanceNs = nullptr;
};

Envelope newEnvelope() {
  Envelope envelope{XmlDocPtr(xmlNewDoc(xmlText("1.0")))};
  if (!envelope.doc) throw std::bad_alloc();
  // The root starts without a namespace because xmlNewNs needs an element to declare it on;
  // xmlSetNs binds the root to the envelope namespace once that exists.
  xmlNode* root = xmlNewDocNode(envelope.doc.get(), nullptr, xmlText("Envelope"), nullptr);
  xmlDocSetRootElement(envelope.doc.get(), root);
  envelope.envelopeNs = xmlNewNs(root, xmlText(kEnvelopeNamespace), xmlText("SOAP-ENV"));
  // The prefix xsd occurs only inside an attribute value, "xsd:string", which libxml2 does not
  // treat as a use of the namespace. Without this explicit declaration the prefix in the reply
  // would be unbound.
  xmlNewNs(root, xmlText(kSchemaNamespace), xmlText("xsd"));
  envelope.schemaInstanceNs = xmlNewNs(root, xmlText(kSchemaInstanceNamespace), xmlText("xsi"));
  xmlNewNs(root, xmlText(kEncodingNamespace), xmlText("SOAP-ENC"));
  xmlSetNs(root, envelope.envelopeNs);
  xmlNewNsProp(root, envelope.envelopeNs, xmlText("encodingStyle"), xmlText(kEncodingNamespace));
  envelope.body = addElement(root, envelope.envelopeNs, "Body");
  return envelope;
}

// Not xmlNewChild: with no namespace given it would put the child into the parent's namespace.
xmlNode* addElement(xmlNode* parent, xmlNs* ns, const char* name) {
  return xmlAddChild(parent, xmlNewDocNode(parent->doc, ns, xmlText(name), nullptr));
}

// Values come from parsed documents and are always fit for XML; a fault text may quote the
// parser, so anything XML cannot carry is replaced rather than written into the reply.
std::string fitForXml(const std::string& text) {
  bool validUtf8 = xmlCheckUTF8(xmlText(text.c_str())) != 0;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool control = byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
    out += control || (!validUtf8 && byte >= 0x80) ? '?' : c;
  }
  return out;
}

void addText(xmlNode* element, const std::string& text) {
  // Empty text adds no node, which leaves the element itself in place but without content.
  if (text.empty()) return;
  const std::string safe = fitForXml(text);
  // The node takes raw text, and characters such as '<' and '&' are escaped when the tree is
  // saved; escaping them here as well would double it.
  xmlAddChild(element, xmlNewDocTextLen(element->doc, xmlText(safe.c_str()), static_cast<int>(safe.size())));
}

xmlNode* addOperationResponse(Envelope& envelope, const char* operation) {
  xmlNode* response = addElement(envelope.body, nullptr, (std::string(operation) + "Response").c_str());
  // The namespace is declared on the response element, so the element has to be created first and
  // bound to it afterwards.
  xmlSetNs(response, xmlNewNs(response, xmlText(kServiceNamespace), xmlText("NS1")));
  return response;
}

std::string serialize(const Envelope& envelope) {
  XmlBufferPtr buffer(xmlBufferCreate());
  {
    XmlSaveCtxtPtr save(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML));
    if (!save || xmlSaveTree(save.get(), xmlDocGetRootElement(envelope.doc.get())) < 0)
      throw std::runtime_error("the reply could not be serialised");
  }  // closing the save context flushes into the buffer
  return kDeclaration + std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                                    static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

std::string writeGetValueResponse(const std::string& value) {
  Envelope envelope = newEnvelope();
  // Passing no namespace keeps "return" unqualified; it does not take on the NS1 prefix of its
  // parent.
  xmlNode* result = addElement(addOperationResponse(envelope, kGetValue), nullptr, "return");
  xmlNewNsProp(result, envelope.schemaInstanceNs, xmlText("type"), xmlText("xsd:string"));
  addText(result, value);
  return serialize(envelope);
}

std::string writeSetValueResponse() {
  Envelope envelope = newEnvelope();
  addOperationResponse(envelope, kSetValue);
  return serialize(envelope);
}

std::string writeFault(FaultCode code, const std::string& faultString) {
  Envelope envelope = newEnvelope();
  // Fault belongs to the envelope namespace, while SOAP 1.1 has its faultcode and faultstring
  // children unqualified, hence the null namespace for those two.
  xmlNode* fault = addElement(envelope.body, envelope.envelopeNs, "Fault");
  addText(addElement(fault, nullptr, "faultcode"), faultCodeName(code));
  addText(addElement(fault, nullptr, "faultstring"), faultString);
  return serialize(envelope);
}

}  // namespace multisoap::demo
