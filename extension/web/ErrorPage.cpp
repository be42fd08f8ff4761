/*
 * Builds the HTML page that tells the user a request has failed. render() escapes the description
 * and message first, then puts them into the operator's template if that can be read, or into a
 * plain built-in page otherwise. Nothing read from the template is kept between calls.
 */
#include "extension/web/ErrorPage.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "extension/web/HostErrors.h"
#include "text/HtmlEscape.h"

namespace multisoap {
namespace {

std::optional<std::string> readTemplate(const std::filesystem::path& file) {
  // With the error code, a failing check returns false instead of throwing, so a missing file or a
  // folder of that name leads to the built-in page.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// One pass from left to right, so a placeholder's text inside a value is never substituted again.
std::string fillPlaceholders(std::string_view page, std::string_view description, std::string_view message) {
  // For the page "<p>{%MESSAGE%}</p>", three characters are copied, then the message is added and
  // the position jumps from 3 to 14. Only the page is scanned, not the output.
  std::string out;
  out.reserve(page.size() + description.size() + message.size());
  std::size_t at = 0;
  while (at < page.size()) {
    if (page.substr(at).starts_with(ErrorPage::kDescriptionPlaceholder)) {
      out += description;
      at += ErrorPage::kDescriptionPlaceholder.size();
    } else if (page.substr(at).starts_with(ErrorPage::kMessagePlaceholder)) {
      out += message;
      at += ErrorPage::kMessagePlaceholder.size();
    } else {
      out += page[at++];
    }
  }
  return out;
}

}  // namespace

ErrorPage::ErrorPage(std::string description, std::filesystem::path templateFolder)
    : description_(std::move(description)), templateFolder_(std::move(templateFolder)) {}

std::string ErrorPage::render(std::string_view message) const {
  // Escaped before filling, so the template's own markup stays intact while markup in the values
  // shows as text.
  const std::string description = escapeHtml(description_);
  const std::string text = escapeHtml(message);
  // Read on every use: the operator may put the template in place while the application runs.
  if (std::optional<std::string> page = readTemplate(templateFolder_ / "AppError.html")) {
    return fillPlaceholders(*page, description, text);
  }
  // Made from the raw description and escaped once here; starting from the escaped one would turn
  // "&" into "&amp;amp;".
  const std::string title = escapeHtml(host_errors::errorPageTitle(description_));
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title + "</title>\n</head>\n"
         "<body>\n<h1 style=\"text-align:center\">" + title + "</h1>\n"
         "<p style=\"white-space:pre-wrap\">" + text + "</p>\n</body>\n</html>\n";
}

}  // namespace multisoap
