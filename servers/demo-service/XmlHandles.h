// Owning handles for the libxml2 objects the service creates.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <string>

namespace multisoap::demo {

// Frees every node in the tree too, so no xmlNode or xmlNs pointer into it may outlive the handle.
struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlParserCtxtDeleter {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct XmlBufferDeleter {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
// Closing also flushes, so the output is complete only once this handle is gone.
struct XmlSaveCtxtDeleter {
  void operator()(xmlSaveCtxt* save) const { xmlSaveClose(save); }
};
struct XmlCharDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;
using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, XmlParserCtxtDeleter>;
using XmlBufferPtr = std::unique_ptr<xmlBuffer, XmlBufferDeleter>;
using XmlSaveCtxtPtr = std::unique_ptr<xmlSaveCtxt, XmlSaveCtxtDeleter>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

// Casts without copying: the result lives only as long as text does.
inline const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Null becomes an empty string, so callers cannot tell a missing value from an empty one.
inline std::string toString(const xmlChar* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Takes ownership of a string libxml2 allocated.
inline std::string takeString(xmlChar* text) {
  // Owned before the copy is made, so the text is freed even if building the string throws.
  XmlCharPtr owned(text);
  return toString(owned.get());
}

}  // namespace multisoap::demo
