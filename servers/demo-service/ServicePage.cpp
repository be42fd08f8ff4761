/*
 * Renders the HTML page by appending strings: the interface name, a WSDL link for the given path,
 * the two operations with their SOAPAction values, and the list of published paths. The path
 * passes through escapeHtml, directly or by way of code(), so it cannot introduce markup.
 */
#include "ServicePage.h"

#include "ServicePaths.h"
#include "SoapNames.h"
#include "text/HtmlEscape.h"

namespace multisoap::demo {
namespace {

// Escapes before adding the tags, so callers pass plain text; text escaped beforehand would show
// its entities literally.
std::string code(const std::string& text) { return "<code>" + escapeHtml(text) + "</code>"; }

}  // namespace

std::string renderServicePage(const std::string& path) {
  const std::string ns = kServiceNamespace;
  const std::string name = escapeHtml(kInterfaceName);
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + name +
                     "</title></head>\n<body>\n<h1>" + name + "</h1>\n";
  html += "<p>A SOAP 1.1 service (RPC style, SOAP encoding) at " + code(path) + ", namespace " + code(ns) +
          ". Send a POST with a SOAP envelope.</p>\n";
  // The query is joined on before escaping, so the whole attribute value is covered and a quote in
  // the path cannot end it.
  html += "<p>Its description for SOAP clients: <a href=\"" + escapeHtml(path + "?wsdl") + "\">WSDL</a></p>\n";
  html += "<h2>Operations</h2>\n<ul>\n";
  html += "<li>" + code(std::string(kGetValue) + "() : string") + " returns the stored value; SOAPAction " +
          code(ns + "#" + kGetValue) + "</li>\n";
  html += "<li>" + code(std::string(kSetValue) + "(" + kValueParameter + " : string)") +
          " replaces it; SOAPAction " + code(ns + "#" + kSetValue) + "</li>\n</ul>\n";
  html += "<p>One value is shared by all clients and by every path of this service:</p>\n<ul>\n";
  for (const auto& servicePath : servicePaths()) html += "<li>" + code(std::string(servicePath)) + "</li>\n";
  html += "</ul>\n</body>\n</html>\n";
  return html;
}

}  // namespace multisoap::demo
