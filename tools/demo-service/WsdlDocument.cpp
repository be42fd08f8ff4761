/*
 * Renders the service's WSDL as one string, describing a getter and a setter in rpc style with
 * encoded bodies over HTTP. renderWsdl joins fragments from small helpers, and only the address
 * differs between calls. The sections refer to each other by name through the tns prefix, so a
 * name changed in one place must change wherever it is referred to.
 */
#include "WsdlDocument.h"

#include "SoapNames.h"
#include "XmlEscape.h"

namespace multisoap::demo {
namespace {

constexpr char kWsdlNamespace[] = "http://schemas.xmlsoap.org/wsdl/";
constexpr char kWsdlSoapNamespace[] = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr char kHttpTransport[] = "http://schemas.xmlsoap.org/soap/http";
constexpr char kResultPart[] = "return";

// Starts with its own space, so calls chain straight after a tag name. Only the value is escaped:
// a&b as a value becomes a&amp;b, while name is written as it stands.
std::string attr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + escapeXml(value) + "\"";
}

// A message with at most one string part.
std::string message(const std::string& name, const std::string& part) {
  // An empty part gives a message without parts, as the get request and the set response need.
  if (part.empty()) return "  <message" + attr("name", name) + "/>\n";
  return "  <message" + attr("name", name) + ">\n    <part" + attr("name", part) + attr("type", "xsd:string") +
         "/>\n  </message>\n";
}

std::string encodedBody() {
  return "<soap:body use=\"encoded\"" + attr("encodingStyle", kEncodingNamespace) +
         attr("namespace", kServiceNamespace) + "/>";
}

std::string bindingOperation(const std::string& operation) {
  // The action is the service namespace, a # and the operation name.
  return "    <operation" + attr("name", operation) + ">\n      <soap:operation" +
         attr("soapAction", std::string(kServiceNamespace) + "#" + operation) + " style=\"rpc\"/>\n" +
         "      <input>" + encodedBody() + "</input>\n      <output>" + encodedBody() + "</output>\n" +
         "    </operation>\n";
}

// The Request and Response suffixes must match the message names that renderWsdl declares, or the
// references point nowhere.
std::string portTypeOperation(const std::string& operation) {
  return "    <operation" + attr("name", operation) + ">\n      <input" +
         attr("message", "tns:" + operation + "Request") + "/>\n      <output" +
         attr("message", "tns:" + operation + "Response") + "/>\n    </operation>\n";
}

}  // namespace

std::string renderWsdl(const std::string& address) {
  const std::string name = kInterfaceName;
  const std::string get = kGetValue;
  const std::string set = kSetValue;
  // The default namespace is WSDL's own, so unprefixed elements belong to it; tns equals
  // targetNamespace, which lets the tns: references find the names defined here.
  std::string wsdl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<definitions" + attr("name", name + "Service") +
                     attr("targetNamespace", kServiceNamespace) + attr("xmlns", kWsdlNamespace) +
                     attr("xmlns:tns", kServiceNamespace) + attr("xmlns:soap", kWsdlSoapNamespace) +
                     attr("xmlns:xsd", kSchemaNamespace) + ">\n";
  wsdl += message(get + "Request", "") + message(get + "Response", kResultPart) +
          message(set + "Request", kValueParameter) + message(set + "Response", "");
  wsdl += "  <portType" + attr("name", name) + ">\n" + portTypeOperation(get) + portTypeOperation(set) +
          "  </portType>\n";
  wsdl += "  <binding" + attr("name", name + "Binding") + attr("type", "tns:" + name) + ">\n    <soap:binding" +
          attr("style", "rpc") + attr("transport", kHttpTransport) + "/>\n" + bindingOperation(get) +
          bindingOperation(set) + "  </binding>\n";
  wsdl += "  <service" + attr("name", name + "Service") + ">\n    <port" + attr("name", name + "Port") +
          attr("binding", "tns:" + name + "Binding") + ">\n      <soap:address" + attr("location", address) +
          "/>\n    </port>\n  </service>\n</definitions>\n";
  return wsdl;
}

}  // namespace multisoap::demo
