// The one place where text is made safe for the pages (the main page, the error pages): HTML text
// and attribute values, and JavaScript string literals inside an inline script block.
#pragma once

#include <string>
#include <string_view>

namespace multisoap {

// "&", "<", ">", the double and the single quote as character references; NUL and bytes that are
// not UTF-8 become U+FFFD. Safe in text and in quoted attribute values.
std::string escapeHtml(std::string_view text);

// As escapeHtml, and every blank as a non-breaking space, so the text never wraps.
std::string escapeHtmlNoWrap(std::string_view text);

// escapeHtml and escapeHtmlNoWrap appending to out: a page is built in one string.
void appendEscapedHtml(std::string& out, std::string_view text);
void appendEscapedHtmlNoWrap(std::string& out, std::string_view text);

// A double-quoted JavaScript string literal that decodes to text. Quotes, backslash and every
// control character are escaped, as are U+2028/U+2029 and "<", ">", "&" (so "</script>" or
// "<!--" cannot end or change the script block); bytes that are not UTF-8 become U+FFFD.
std::string javaScriptStringLiteral(std::string_view text);

}  // namespace multisoap
