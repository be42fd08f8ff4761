/*
 * Reads pages by plain text search, without an HTML parser, and builds the form posts that answer
 * them. The readers narrow the page to one start tag, cut an attribute out of it and decode its
 * entities last. The escape functions go the other way, so that expected text can be looked up in
 * raw markup. startSession yields the page number that a Submission carries back through submit;
 * nothing is remembered here, so callers take the next number from each response.
 */
#include "tests/http/ServerControllerPageText.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/JavaScriptString.h"

namespace multisoap::test {
namespace {

// A count of npos reads to the end of text. Without a leading hex digit std::stoul throws, which
// fails the test that asked.
std::uint32_t hexValue(const std::string& text, std::size_t at, std::size_t count) {
  return static_cast<std::uint32_t>(std::stoul(text.substr(at, count), nullptr, 16));
}

// Decodes in a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decodeEntities(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    if (semi == std::string::npos) {
      out += text[i];
      continue;
    }
    const std::string name = text.substr(i + 1, semi - i - 1);
    // The hex form is tested before the decimal one, which would also match its '#': "#x27" is
    // read from index 2 as hex 27, "#39" from index 1 as decimal 39, and both give an apostrophe.
    // Unknown names are put back unchanged.
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) appendUtf8(out, hexValue(name, 2, std::string::npos));
    else if (name.size() > 1 && name[0] == '#') appendUtf8(out, static_cast<std::uint32_t>(std::stoul(name.substr(1))));
    else out += "&" + name + ";";
    // Stops on the semicolon; the loop's increment steps past it.
    i = semi;
  }
  return out;
}

// The whole start tag of the input element with this name.
std::optional<std::string> inputTag(const std::string& html, const std::string& name) {
  // The closing quote is part of the search, so "WebEdit1" does not match a longer name that
  // starts the same.
  const std::size_t at = html.find("name=\"" + name + "\"");
  if (at == std::string::npos) return std::nullopt;
  // Going back to '<' takes in attributes written before the name. The tag ends at the next '>',
  // so values must carry theirs as an entity.
  const std::size_t open = html.rfind('<', at);
  const std::size_t close = html.find('>', at);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  return html.substr(open, close - open + 1);
}

// The marker's leading space keeps "value" from matching inside "data-value". A missing attribute
// gives nullopt, an empty one "".
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
  const std::string marker = " " + name + "=\"";
  const std::size_t at = tag.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  // Decoded only after the cut, so a "&quot;" inside the value cannot end it early.
  return decodeEntities(tag.substr(start, end - start));
}

}  // namespace

std::optional<std::string> alertOf(const std::string& html) {
  const std::size_t open = html.find("<body");
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = html.find('>', open);
  if (close == std::string::npos) return std::nullopt;
  return attribute(html.substr(open, close - open + 1), "data-ms-alert");
}

// A missing field and an empty value both give nullopt; text that does not start with a number
// makes std::stoull throw.
std::optional<std::uint64_t> pageNumberOf(const std::string& html) {
  const std::optional<std::string> tag = inputTag(html, "msPage");
  if (!tag) return std::nullopt;
  const std::optional<std::string> value = attribute(*tag, "value");
  if (!value || value->empty()) return std::nullopt;
  return std::stoull(*value);
}

// nullopt means there is no such box; a box without a value attribute reads as "". A comparison
// with "" therefore still fails when the box is missing.
std::optional<std::string> editTextOf(const std::string& html, const std::string& name) {
  const std::optional<std::string> tag = inputTag(html, name);
  if (!tag) return std::nullopt;
  return attribute(*tag, "value").value_or("");
}

namespace {
std::string escapeMarkup(const std::string& text, const char* apostrophe) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apostrophe; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

// The two differ only in the apostrophe. expectErrorPage compares the result with the page's
// bytes, so this form must match what the host writes.
std::string escapeHtml(const std::string& text) { return escapeMarkup(text, "&#39;"); }
std::string xmlEscape(const std::string& text) { return escapeMarkup(text, "&apos;"); }

std::optional<std::chrono::system_clock::time_point> parseHttpDate(const std::string& text) {
  // Zeroed first, because strptime sets only the fields its format names.
  std::tm tm{};
  // The whole text must match: anything left after "GMT" gives nullopt.
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

ExtensionHostOptions hostOptions(std::string serverHost, std::map<std::string, std::string> env) {
  ExtensionHostOptions options;
  options.serverHost = std::move(serverHost);
  options.env = std::move(env);
  return options;
}

// The edit texts are sent even when empty. A test that wants the session's stored texts left alone
// posts its own shorter field list instead.
std::vector<std::pair<std::string, std::string>> Submission::fields() const {
  return {{"WebEdit1", edit1}, {"WebEdit2", edit2}, {"WebEdit3", edit3}, {"msButton", button},
          {"msWidth", "1024"}, {"msHeight", "768"}, {"msPage", std::to_string(page)}};
}

std::string Submission::body() const {
  std::string out;
  for (const auto& [name, value] : fields()) {
    if (!out.empty()) out += '&';
    out += urlEncode(name) + "=" + urlEncode(value);
  }
  return out;
}

HttpResponse submit(Browser& browser, const ExtensionHost& host, const Submission& submission,
                    const std::vector<std::string>& extraHeaders) {
  HttpRequest request;
  request.method = "POST";
  request.url = host.url("EXEC");
  request.headers = {"Content-Type: application/x-www-form-urlencoded"};
  request.headers.insert(request.headers.end(), extraHeaders.begin(), extraHeaders.end());
  request.body = submission.body();
  request.sourceAddress = browser.sourceAddress;
  return browser.send(request);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the test
// goes on with page 0.
std::uint64_t startSession(Browser& browser, const ExtensionHost& host) {
  const HttpResponse response = browser.get(host.url("start"));
  EXPECT_EQ(response.status, 200);
  const std::optional<std::uint64_t> page = pageNumberOf(response.body);
  EXPECT_TRUE(page.has_value()) << response.body;
  return page.value_or(0);
}

// Takes the message as plain text and escapes it before the search.
void expectErrorPage(const HttpResponse& response, int status, const std::string& message) {
  EXPECT_EQ(response.status, status);
  EXPECT_NE(response.body.find("<title>multisoap SOAP client Error</title>"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find(escapeHtml(message)), std::string::npos) << response.body;
  EXPECT_FALSE(pageNumberOf(response.body).has_value());
}

std::string faultReply(const std::string& faultString) {
  return soapReply("<f:Fault xmlns:f=\"http://schemas.xmlsoap.org/soap/envelope/\"><faultcode>f:Server</faultcode>"
                   "<faultstring>" + xmlEscape(faultString) + "</faultstring></f:Fault>",
                   500, "Internal Server Error");
}

}  // namespace multisoap::test
