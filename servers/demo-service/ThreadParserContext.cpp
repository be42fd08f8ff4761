/*
 * Lends each thread its own libxml2 parser context and decides after a document whether to keep
 * it. A caller that attaches state through _private must call done() on the same thread before
 * that state goes away.
 */
#include "ThreadParserContext.h"

#include <libxml/dict.h>

#include "XmlHandles.h"

namespace multisoap::demo {
namespace {

constexpr std::size_t kMaxDictionaryNames = 4096;

thread_local XmlParserCtxtPtr threadContext;

}  // namespace

xmlParserCtxt* ThreadParserContext::get() {
  if (!threadContext) threadContext.reset(xmlNewParserCtxt());
  return threadContext.get();
}

void ThreadParserContext::done(bool reusable) {
  if (!threadContext) return;
  threadContext->_private = nullptr;
  const bool grown = !threadContext->dict ||
                     static_cast<std::size_t>(xmlDictSize(threadContext->dict)) > kMaxDictionaryNames;
  // Dropping the context also drops its dictionary; the handle is then null, and the next get() on
  // this thread makes a fresh one.
  if (!reusable || grown) threadContext.reset();
}

}  // namespace multisoap::demo
