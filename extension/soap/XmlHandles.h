// Owning handles for libxml2 objects.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>

namespace multisoap {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
struct XmlParserCtxtDeleter {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};
struct XmlBufferDeleter {
  void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};
struct XmlSaveCtxtDeleter {
  // xmlSaveClose flushes what is left; the caller closes explicitly when it wants the output.
  void operator()(xmlSaveCtxt* ctxt) const noexcept { xmlSaveClose(ctxt); }
};

using XmlDocument = std::unique_ptr<xmlDoc, XmlDocDeleter>;
using XmlParserContext = std::unique_ptr<xmlParserCtxt, XmlParserCtxtDeleter>;
using XmlBuffer = std::unique_ptr<xmlBuffer, XmlBufferDeleter>;
using XmlSaveContext = std::unique_ptr<xmlSaveCtxt, XmlSaveCtxtDeleter>;

}  // namespace multisoap
