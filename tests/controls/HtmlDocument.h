// A rendered page parsed the way a lenient browser would (libxml2's HTML parser), for assertions.
#pragma once

#include <libxml/HTMLparser.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/JavaScriptString.h"

namespace multisoap::test {

class HtmlDocument {
 public:
  explicit HtmlDocument(const std::string& html);

  // The element with this id; nullptr when there is none.
  xmlNode* byId(const std::string& id) const;
  // Every element named tag (lower case), in document order.
  std::vector<xmlNode*> elements(const std::string& tag) const;
  // Ids of all elements carrying one, in document order.
  std::vector<std::string> idsInOrder() const;
  // Number of elements in the whole document.
  int elementCount() const;

  static std::string attribute(const xmlNode* node, const char* name);  // "" when absent
  static bool hasAttribute(const xmlNode* node, const char* name);
  static std::vector<std::string> attributeNames(const xmlNode* node);
  static std::string text(const xmlNode* node);  // all text inside, entities resolved
  // The style attribute as property -> value.
  static std::map<std::string, std::string> style(const xmlNode* node);

 private:
  struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
  };
  std::unique_ptr<xmlDoc, DocFree> doc_;
};


}  // namespace multisoap::test
