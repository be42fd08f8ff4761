/*
 * Parses an HTML page with libxml and answers questions about its tree: elements by id or tag,
 * attributes, text and inline style. The constructor builds the tree once, and the lookups run the
 * same recursive walk from its root, differing in what their visitor collects. The node pointers
 * they return stay owned by that tree, so callers hand them to the static readers but must not
 * free them. A separate function decodes a JavaScript string literal from script source.
 */
#include "tests/page/HtmlDocument.h"

#include <libxml/tree.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "page/Utf8.h"

namespace multisoap::test {

namespace {

// Visits a node before its children, and those before its next sibling, which gives document
// order. Only nesting adds recursion depth; siblings are looped over.
void walk(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) visit(node);
    walk(node->children, visit);
  }
}

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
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
    // The walk cannot stop early, so the null check keeps the first match when an id occurs twice.
    // hasAttribute stops an element without an id from matching an empty id.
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
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  // A missing attribute and an empty one both come back as an empty string; hasAttribute tells
  // them apart.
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

// Splits at semicolons, then at the first colon, so a:b:c gives a the value b:c. Pieces without a
// colon are dropped, and a repeated property keeps its last value.
std::map<std::string, std::string> HtmlDocument::style(const xmlNode* node) {
  std::map<std::string, std::string> properties;
  const std::string style = attribute(node, "style");
  std::size_t pos = 0;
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

// source must start at the opening quote. Decoding returns at the closing one, so more script may
// follow it.
std::string decodeJavaScriptString(const std::string& source) {
  if (source.empty() || source[0] != '"') throw std::runtime_error("no string literal");
  std::string out;
  for (std::size_t i = 1; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '"') return out;
    if (c == '\n' || c == '\r') throw std::runtime_error("raw line break in literal");
    if (c != '\\') {
      out += c;
      continue;
    }
    // This leaves the loop, so a backslash at the very end is reported as an unterminated literal.
    if (++i >= source.size()) break;
    switch (source[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '0': out += '\0'; break;
      case 'u': {
        if (i + 4 >= source.size()) throw std::runtime_error("short \\u escape");
        const unsigned code = std::stoul(source.substr(i + 1, 4), nullptr, 16);
        appendUtf8(out, code);
        // Skips the four hex digits; the loop's own increment does the rest. With the u at index
        // 3, the digits fill 4 to 7 and reading resumes at 8.
        i += 4;
        break;
      }
      default: out += source[i]; break;  // \\ \" \' and the like stand for themselves
    }
  }
  throw std::runtime_error("unterminated literal");
}

}  // namespace multisoap::test
