/*
 * Parses an HTML string once into a libxml2 tree and answers questions about it for test
 * assertions. The id and tag lookups, the id list and the element count all run the same recursive
 * walk from the root element, each with its own callback. The lookups hand out raw node pointers,
 * which the static readers then turn into copied strings: attributes, text or style declarations.
 * Those pointers stay valid only while the HtmlDocument they came from lives, since it owns the
 * tree.
 */
#include "tests/controls/HtmlDocument.h"

#include <libxml/tree.h>

#include <cstring>
#include <functional>
#include <stdexcept>


namespace multisoap::test {

namespace {

// Visits a node before its children, and those before its next sibling, which is what puts results
// in document order. Text and comment nodes get no call, and a null start does nothing.
void walk(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) visit(node);
    walk(node->children, visit);
  }
}

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
  // Blank input has to leave here: substr with npos as its start would throw.
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

HtmlDocument::HtmlDocument(const std::string& html)
    : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html", "UTF-8",
                          HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)) {
  if (!doc_) throw std::runtime_error("page does not parse");
}

xmlNode* HtmlDocument::byId(const std::string& id) const {
  xmlNode* found = nullptr;
  walk(xmlDocGetRootElement(doc_.get()), [&](xmlNode* node) {
    // The walk cannot stop early, so the null test keeps the first match when an id occurs twice.
    if (found == nullptr && hasAttribute(node, "id") && attribute(node, "id") == id) found = node;
  });
  return found;
}

std::vector<xmlNode*> HtmlDocument::elements(const std::string& tag) const {
  std::vector<xmlNode*> result;
  walk(xmlDocGetRootElement(doc_.get()), [&](xmlNode* node) {
    if (tag == reinterpret_cast<const char*>(node->name)) result.push_back(node);
  });
  return result;
}

std::vector<std::string> HtmlDocument::idsInOrder() const {
  std::vector<std::string> ids;
  walk(xmlDocGetRootElement(doc_.get()), [&](xmlNode* node) {
    if (hasAttribute(node, "id")) ids.push_back(attribute(node, "id"));
  });
  return ids;
}

int HtmlDocument::elementCount() const {
  int count = 0;
  walk(xmlDocGetRootElement(doc_.get()), [&](xmlNode*) { ++count; });
  return count;
}

std::string HtmlDocument::attribute(const xmlNode* node, const char* name) {
  // xmlGetProp returns an allocated copy, so it is freed once the std::string holds the text.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string result(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return result;
}

bool HtmlDocument::hasAttribute(const xmlNode* node, const char* name) {
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::vector<std::string> HtmlDocument::attributeNames(const xmlNode* node) {
  std::vector<std::string> names;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    names.emplace_back(reinterpret_cast<const char*>(a->name));
  }
  return names;
}

std::string HtmlDocument::text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string result(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return result;
}

std::map<std::string, std::string> HtmlDocument::style(const xmlNode* node) {
  std::map<std::string, std::string> properties;
  const std::string style = attribute(node, "style");
  std::size_t pos = 0;
  // With "left:16px; top:8px" the first round ends at 9 and stores left; the next starts at 10 and
  // trims " top" to "top". Only the first colon splits, so a value may contain more of them. A
  // repeated property keeps its last value, and a piece without a colon is dropped.
  while (pos < style.size()) {
    auto end = style.find(';', pos);
    if (end == std::string::npos) end = style.size();
    const std::string declaration = style.substr(pos, end - pos);
    const auto colon = declaration.find(':');
    if (colon != std::string::npos) {
      properties[trim(declaration.substr(0, colon))] = trim(declaration.substr(colon + 1));
    }
    pos = end + 1;
  }
  return properties;
}

}  // namespace multisoap::test
