/*
 * Builds a WSDL description as a libxml2 tree and returns it as UTF-8 text. renderWsdl drives it:
 * newWsdl makes the root with its namespaces, the add helpers append messages, port type, binding
 * and service in document order, and serialize writes the finished tree out. The sections refer to
 * one another only by names spelled out in attribute values, so a suffix such as "Request" or
 * "Binding" changed in one place must change wherever it is referred to.
 */
#include "WsdlDocument.h"

#include <initializer_list>
#include <new>
#include <utility>
#include <stdexcept>

#include "SoapNames.h"
#include "XmlHandles.h"

namespace multisoap::demo {
namespace {

constexpr char kWsdlNamespace[] = "http://schemas.xmlsoap.org/wsdl/";
constexpr char kWsdlSoapNamespace[] = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr char kHttpTransport[] = "http://schemas.xmlsoap.org/soap/http";
constexpr char kResultPart[] = "return";

// The document under construction; every value goes in as an attribute value, which the
// serialiser escapes.
struct Wsdl {
  // Owns the whole tree; the raw pointers below point into it and are freed with it.
  XmlDocPtr doc;
  xmlNode* definitions = nullptr;
  xmlNs* wsdl = nullptr;
  xmlNs* soap = nullptr;

  // Appends after the parent's existing children, so the order of calls is the order of elements
  // in the output.
  xmlNode* add(xmlNode* parent, xmlNs* ns, const char* name,
               std::initializer_list<std::pair<const char*, std::string>> attributes = {}) {
    // xmlAddChild returns null for a null child, so the one check below also catches a node that
    // could not be created.
    xmlNode* element = xmlAddChild(parent, xmlNewDocNode(doc.get(), ns, xmlText(name), nullptr));
    if (!element) throw std::bad_alloc();
    for (const auto& [attribute, value] : attributes) xmlNewProp(element, xmlText(attribute), xmlText(value.c_str()));
    return element;
  }
};

Wsdl newWsdl() {
  Wsdl w{XmlDocPtr(xmlNewDoc(xmlText("1.0")))};
  if (!w.doc) throw std::bad_alloc();
  w.definitions = xmlNewDocNode(w.doc.get(), nullptr, xmlText("definitions"), nullptr);
  if (!w.definitions) throw std::bad_alloc();
  xmlDocSetRootElement(w.doc.get(), w.definitions);
  // A namespace is declared on an element, so the root has to exist first and gets its own
  // namespace afterwards. The null prefix makes this the default one: WSDL elements are written
  // without a prefix.
  w.wsdl = xmlNewNs(w.definitions, xmlText(kWsdlNamespace), nullptr);
  xmlSetNs(w.definitions, w.wsdl);
  // No element uses tns or xsd, so their pointers are not kept. They must still be declared,
  // because attribute values such as "xsd:string" use the prefixes as plain text.
  xmlNewNs(w.definitions, xmlText(kServiceNamespace), xmlText("tns"));
  w.soap = xmlNewNs(w.definitions, xmlText(kWsdlSoapNamespace), xmlText("soap"));
  xmlNewNs(w.definitions, xmlText(kSchemaNamespace), xmlText("xsd"));
  return w;
}

// A message with at most one string part.
void addMessage(Wsdl& w, const std::string& name, const char* part) {
  xmlNode* message = w.add(w.definitions, w.wsdl, "message", {{"name", name}});
  if (part) w.add(message, w.wsdl, "part", {{"name", part}, {"type", "xsd:string"}});
}

// For an operation Foo this refers to tns:FooRequest and tns:FooResponse; renderWsdl has to add
// messages of exactly those names.
void addPortTypeOperation(Wsdl& w, xmlNode* portType, const std::string& operation) {
  xmlNode* op = w.add(portType, w.wsdl, "operation", {{"name", operation}});
  w.add(op, w.wsdl, "input", {{"message", "tns:" + operation + "Request"}});
  w.add(op, w.wsdl, "output", {{"message", "tns:" + operation + "Response"}});
}

void addBindingOperation(Wsdl& w, xmlNode* binding, const std::string& operation) {
  xmlNode* op = w.add(binding, w.wsdl, "operation", {{"name", operation}});
  w.add(op, w.soap, "operation", {{"soapAction", std::string(kServiceNamespace) + "#" + operation}, {"style", "rpc"}});
  // Input and output are described alike: the inner add makes the direction element, the outer one
  // puts the SOAP body inside it.
  for (const char* direction : {"input", "output"})
    w.add(w.add(op, w.wsdl, direction), w.soap, "body",
          {{"use", "encoded"}, {"encodingStyle", kEncodingNamespace}, {"namespace", kServiceNamespace}});
}

std::string serialize(const Wsdl& w) {
  XmlBufferPtr buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  {
    XmlSaveCtxtPtr save(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_AS_XML));
    if (!save || xmlSaveDoc(save.get(), w.doc.get()) < 0) throw std::runtime_error("the WSDL could not be serialised");
  }  // closing the save context flushes into the buffer
  // Copies the text out by its length before the buffer is freed on return.
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

std::string renderWsdl(const std::string& address) {
  const std::string name = kInterfaceName;
  const std::string get = kGetValue;
  const std::string set = kSetValue;
  Wsdl w = newWsdl();
  xmlNewProp(w.definitions, xmlText("name"), xmlText((name + "Service").c_str()));
  xmlNewProp(w.definitions, xmlText("targetNamespace"), xmlText(kServiceNamespace));

  addMessage(w, get + "Request", nullptr);
  addMessage(w, get + "Response", kResultPart);
  addMessage(w, set + "Request", kValueParameter);
  addMessage(w, set + "Response", nullptr);

  xmlNode* portType = w.add(w.definitions, w.wsdl, "portType", {{"name", name}});
  addPortTypeOperation(w, portType, get);
  addPortTypeOperation(w, portType, set);

  // The references form a chain: for an interface Foo, port FooPort names tns:FooBinding, whose
  // type tns:Foo is the port type above.
  xmlNode* binding = w.add(w.definitions, w.wsdl, "binding", {{"name", name + "Binding"}, {"type", "tns:" + name}});
  w.add(binding, w.soap, "binding", {{"style", "rpc"}, {"transport", kHttpTransport}});
  addBindingOperation(w, binding, get);
  addBindingOperation(w, binding, set);

  xmlNode* service = w.add(w.definitions, w.wsdl, "service", {{"name", name + "Service"}});
  xmlNode* port = w.add(service, w.wsdl, "port", {{"name", name + "Port"}, {"binding", "tns:" + name + "Binding"}});
  w.add(port, w.soap, "address", {{"location", address}});
  return serialize(w);
}

}  // namespace multisoap::demo
