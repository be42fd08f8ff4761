// One libxml2 parser context per thread, reset between documents. Making and freeing a context per
// request takes libxml2's process-wide dictionary lock several times (the dictionary's creation,
// its random seed, each reference and release); with many threads that lock serialised them all.
// Documents are read without the dictionary (XML_PARSE_NODICT), so they hold no reference to it.
#pragma once

#include <libxml/parser.h>

namespace multisoap::demo {

class ThreadParserContext {
 public:
  // This thread's context, made on first use; null when out of memory.
  static xmlParserCtxt* get();
  // After a document: the context stays for the next one unless its dictionary has grown past a
  // bound (names of hostile documents would otherwise pile up in it) or a parse was stopped.
  static void done(bool reusable);
};

}  // namespace multisoap::demo
