// Reading what the browser sees in a page or a response: the alert, the page number, edit texts,
// error pages and HTTP dates. Also the submissions a browser sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {

// The text of the page's alert (the body's data-ms-alert attribute, entities decoded); nullopt when none.
std::optional<std::string> alertOf(const std::string& html);
// The value of the hidden field msPage.
std::optional<std::uint64_t> pageNumberOf(const std::string& html);
// The text an edit box shows (its value attribute, entities decoded).
std::optional<std::string> editTextOf(const std::string& html, const std::string& name);

std::string escapeHtml(const std::string& text);
std::string xmlEscape(const std::string& text);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::chrono::system_clock::time_point> parseHttpDate(const std::string& text);

// The extension host's options with this demonstration server host and further environment.
ExtensionHostOptions hostOptions(std::string serverHost, std::map<std::string, std::string> env = {});

// The form fields of a submission: the three edit texts, the pressed button (empty: none) and the page number.
struct Submission {
  Submission() = default;
  Submission(std::string pressed, std::uint64_t pageNumber, std::string text1 = "", std::string text2 = "",
             std::string text3 = "")
      : button(std::move(pressed)), page(pageNumber), edit1(std::move(text1)), edit2(std::move(text2)),
        edit3(std::move(text3)) {}
  std::string button;
  std::uint64_t page = 0;
  std::string edit1, edit2, edit3;
  std::vector<std::pair<std::string, std::string>> fields() const;
  std::string body() const;  // application/x-www-form-urlencoded
};

// Posts the submission to the host's EXEC command as the browser (its cookies, User-Agent, source address).
HttpResponse submit(Browser& browser, const ExtensionHost& host, const Submission& submission,
                    const std::vector<std::string>& extraHeaders = {});

// Starts the browser's session with the host's start command; returns the first page's number.
std::uint64_t startSession(Browser& browser, const ExtensionHost& host);

// The response is the error page (title and escaped message, no page) with this status.
void expectErrorPage(const HttpResponse& response, int status, const std::string& message);

// A SOAP Fault reply of the peer (status 500) with this fault string.
std::string faultReply(const std::string& faultString);

}  // namespace multisoap::test
