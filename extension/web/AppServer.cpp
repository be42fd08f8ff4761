/*
 * Turns each web request into one response. The first path segment selects a command: the page
 * commands work on a leased session and render its page, while the file commands send built-in or
 * on-disk files without a session. Each command reports whether its response may be cached, and
 * the caching headers are derived from that afterwards. A failure inside a command becomes the
 * configured error page, which still gets caching headers; a failure around it, such as in
 * entering the apartment, becomes the simpler internal error page.
 */
#include "extension/web/AppServer.h"

#include "extension/web/ApartmentScope.h"
#include "extension/web/CachingHeaders.h"
#include "extension/web/ClientAddress.h"
#include "extension/web/HostErrors.h"
#include "extension/web/LayerErrorPage.h"
#include "extension/web/SessionCookies.h"
#include "extension/web/StaticFiles.h"
#include "extension/web/SubmissionOrigin.h"
#include "extension/controls/AppForm.h"
#include "extension/controls/PageRenderContext.h"
#include "extension/controls/PageScript.h"
#include "extension/controls/WebButton.h"
#include "extension/soap/SoapErrors.h"
#include "text/AsciiCase.h"

namespace multisoap {

// Drops one leading slash, then splits at the next one: "/files/img/a.png" gives name "files",
// rest "img/a.png" and the files command, since case is ignored. Without a second slash the whole
// path is the name and rest stays empty.
ParsedCommand parseCommand(std::string_view pathInfo, const ServerControllerSettings& settings) {
  if (!pathInfo.empty() && pathInfo.front() == '/') pathInfo.remove_prefix(1);
  const std::size_t slash = pathInfo.find('/');
  ParsedCommand parsed;
  parsed.name = std::string(pathInfo.substr(0, slash));
  if (slash != std::string_view::npos) parsed.rest = std::string(pathInfo.substr(slash + 1));

  struct Entry {
    std::string_view name;
    TAppCommand command;
  };
  // The first match wins and the configured names stand first, so a StartCmd or ExecCmd equal to a
  // fixed name such as "FILES" takes its place.
  const Entry commands[] = {
      {settings.StartCmd, TAppCommand::start}, {settings.ExecCmd, TAppCommand::exec},
      {"GFX", TAppCommand::gfx},               {"JS", TAppCommand::js},
      {"FAVICON.ICO", TAppCommand::favicon},   {"FILES", TAppCommand::files},
      {"FILESNC", TAppCommand::filesNoCache},  {"CACHE", TAppCommand::cache},
  };
  for (const Entry& entry : commands) {
    // An empty name is kept from matching, otherwise a bare path would run a command whose
    // configured name is empty.
    if (!parsed.name.empty() && equalsIgnoringCase(parsed.name, entry.name)) {
      parsed.command = entry.command;
      break;
    }
  }
  return parsed;
}

TAppServer::TAppServer(TServerControllerBase& controller, const BuiltInFiles& builtInFiles)
    : controller_(controller), builtInFiles_(builtInFiles) {}

void TAppServer::handleRequest(const TWebRequest& request, TWebResponse& response) {
  try {
    // Declared inside the try block, so the apartment is also left when something below throws,
    // before the catch handler writes its answer.
    ApartmentScope apartment(controller_.settings().ComInitialization);
    if (apartment.failed()) throw Exception(host_errors::comInitializationFailed(apartment.result()));
    const ResponseCaching caching = dispatch(request, response);
    applyCachingHeaders(request, response, caching);
    apartment.leave();
  } catch (const std::exception& error) {
    answerWithInternalApplicationError(request, response, error.what());
  }
  // Both outcomes meet here: the response is sent once, after the apartment has been left.
  response.send();
}

// Exceptions derived from EHostError bring their own status, and the others get the server error
// status. The handlers end in the default ResponseCaching at the bottom, so handleRequest carries
// on normally after a failed command.
TAppServer::ResponseCaching TAppServer::dispatch(const TWebRequest& request, TWebResponse& response) {
  try {
    const ParsedCommand parsed = parseCommand(request.pathInfo(), controller_.settings());
    switch (parsed.command) {
      // The second value marks the response as private to the session; the file commands below
      // leave it at its default.
      case TAppCommand::start: return {startSession(request, response), true};
      case TAppCommand::exec: return {submit(request, response), true};
      case TAppCommand::gfx: return {sendBuiltInFile("GFX/" + parsed.rest, response)};
      case TAppCommand::js: return {sendBuiltInFile("JS/" + parsed.rest, response)};
      case TAppCommand::favicon:
        return {sendBuiltInFile(parsed.rest.empty() ? "FAVICON.ICO" : "FAVICON.ICO/" + parsed.rest, response)};
      case TAppCommand::files: return {sendStaticFile(controller_.filesFolder(), parsed.rest, true, response)};
      case TAppCommand::filesNoCache:
        return {sendStaticFile(controller_.filesFolder(), parsed.rest, false, response)};
      case TAppCommand::cache: return {sendStaticFile(controller_.cacheFolder(), parsed.rest, false, response)};
      case TAppCommand::unrecognized: throw host_errors::unrecognizedCommand(parsed.name);
    }
    throw host_errors::unrecognizedCommand(parsed.name);
  } catch (const EHostError& error) {
    answerWithErrorPage(response, error.message(), error.status());
    // Added after the page, because answerWithErrorPage starts by resetting the response.
    if (error.retryAfter().count() > 0) response.addHeader("Retry-After", std::to_string(error.retryAfter().count()));
  } catch (const std::exception& error) {
    answerWithErrorPage(response, error.what(), host_errors::kServerErrorStatus);
  } catch (...) {
    answerWithErrorPage(response, host_errors::unexpectedError(), host_errors::kServerErrorStatus);
  }
  return {};  // an error page carries no session's data
}

// Sends the first page with two cookies: the session key, and the check cookie that submit() later
// demands as a sign that the browser returns cookies. For a session without a page, pageOf throws
// before either cookie is set.
bool TAppServer::startSession(const TWebRequest& request, TWebResponse& response) {
  SessionLease lease = controller_.sessions().start(clientInfoOf(request));  // device not supported: thrown
  const TWebSession& session = lease.session();
  sendPage(request, response, pageOf(session), session, std::nullopt);
  setSessionCookie(request, response, lease.key());
  setCookieCheckCookie(request, response);
  // The start response is cacheable, and already expired.
  response.addHeader("Expires", httpDate(controller_.clock().now()));
  return true;
}

// The cookie and origin checks come first, so a refused request never touches a session. The lease
// then lasts until the function returns, covering the click handler and the rendering.
bool TAppServer::submit(const TWebRequest& request, TWebResponse& response) {
  requireCookieCheck(request);
  requireOwnPage(request);
  const FormFields fields = request.formFields();  // read before the session is taken: a slow client holds nothing
  SessionList& sessions = controller_.sessions();
  SessionLease lease = sessions.bind(sessionKeyOf(request), clientInfoOf(request));
  TWebSession& session = lease.session();
  TAppForm& page = pageOf(session);
  const std::optional<std::uint64_t> submitted = TWebForm::submittedPageNumber(fields);

  std::optional<std::string> alert;
  // A submission without a page number is an empty optional, which equals no number and so counts
  // as outdated. With the session at 5, a form from page 4 only gets page 5 rendered again.
  if (submitted != session.pageNumber()) {
    // An outdated page: nothing of it is applied and no handler runs.
    if (controller_.settings().ShowResyncWarning) alert = host_errors::resyncWarning();
  } else {
    // A browser the page refuses gets nothing applied and no handler: it must cause no service call.
    requireSupportedBrowser(page, session);
    // Room for the submitted texts before the page takes them: a box whose field is left out keeps its
    // text, so presses could otherwise pile text up without end.
    sessions.chargeText(lease, page.heldTextBytesAfter(fields));
    // Copied before the submission is applied, so a restore undoes both the user's input and
    // whatever the handler wrote into the boxes.
    std::vector<std::string> before = page.editTexts();
    page.applySubmission(fields);
    alert = runClickHandler(page, fields);
    try {
      sessions.chargeText(lease, page.heldTextBytes());  // what the handler fetched counts as well
    } catch (const EHostError&) {
      // The page number has not advanced yet, so after the error page the browser can still submit
      // the same page again.
      page.restoreEditTexts(std::move(before));
      throw;
    }
    // Must follow the handler and the charge, and come before sendPage, which writes the number
    // into the new page. After 5 becomes 6, a second click on page 5 arrives as outdated and does
    // not run the handler twice.
    session.advancePageNumber();
    setSessionCookie(request, response, lease.key());
  }
  sendPage(request, response, page, session, std::move(alert));
  // Cacheable only if the form brought a page number other than 0; a missing one counts as 0.
  return submitted.value_or(0) != 0;
}  // the lease gives the session back here, with its last access, whether the request failed or not

// The prefix comes from dispatch in capitals whatever the browser typed, so "/js/x" is looked up
// as "JS/x". An unknown name throws and ends in the error page, unlike a missing file in
// sendStaticFile.
bool TAppServer::sendBuiltInFile(std::string_view internalName, TWebResponse& response) {
  const BuiltInFile* file = builtInFiles_.find(internalName);
  if (file == nullptr) throw host_errors::resourceNotFound(internalName);
  response.setContentType(file->contentType);
  response.setBody(file->bytes);
  return true;
}

// A file that cannot be opened is answered here with a bare 404, without body or content type, and
// is reported as not cacheable whatever the caller asked for.
bool TAppServer::sendStaticFile(const std::filesystem::path& folder, std::string_view name, bool cacheable,
                                TWebResponse& response) {
  std::optional<StaticFile> file = openStaticFile(folder, name, controller_.settings().AllowSubFolders);
  if (!file) {
    response.setStatus(404, reasonPhrase(404));
    response.setContentType({});
    response.setBody({});
    return false;
  }
  response.setContentType(file->contentType);
  response.setBodyFile(std::move(file->file), file->size);
  return cacheable;
}

bool TAppServer::browserUsesHttps(const TWebRequest& request) const {
  // A trusted proxy in front that ends TLS says which scheme the browser used.
  if (controller_.settings().TrustedProxyList.trusts(request.remoteAddress())) {
    // A value that is present decides alone: "http" from a trusted proxy gives false even if the
    // proxy itself connected over TLS. From other peers the header is ignored.
    if (const auto proto = request.serverVariable("HTTP_X_FORWARDED_PROTO"); proto && !proto->empty()) {
      return equalsIgnoringCase(*proto, "https");
    }
  }
  return request.https();
}

void TAppServer::requireOwnPage(const TWebRequest& request) const {
  if (!equalsIgnoringCase(request.method(), "POST")) return;  // only a post applies anything
  SubmissionOriginFacts facts;
  facts.origin = request.serverVariable("HTTP_ORIGIN");
  facts.fetchSite = request.serverVariable("HTTP_SEC_FETCH_SITE");
  // The scheme as the browser saw it, since the Origin header names that one and not the scheme
  // between proxy and server.
  facts.https = browserUsesHttps(request);
  facts.host = request.header("HTTP_HOST");
  facts.serverName = request.serverVariableOr("SERVER_NAME");
  facts.serverPort = request.serverVariableOr("SERVER_PORT");
  if (!sentByOwnPage(facts)) throw host_errors::crossOriginSubmission();
}

std::string TAppServer::sessionKeyOf(const TWebRequest& request) {
  // A second session cookie was planted by another page of the site, to have this browser work in a
  // session its planter can read: the request names no session it can be trusted with.
  if (request.cookieCount(kSessionCookieName) > 1) throw host_errors::sessionNotFound();
  // No cookie gives an empty key; the answer to that is left to the session list's bind().
  return request.cookie(kSessionCookieName).value_or("");
}

// Only the presence of the cookie counts, not its value.
void TAppServer::requireCookieCheck(const TWebRequest& request) const {
  if (!request.cookie(kCookieCheckCookieName)) throw host_errors::cookiesDisabled();
}

// Used for both starting and binding a session, so the two calls describe a client by the same
// rules. The proxy list goes along with the forwarding headers because any client can send those
// itself.
ClientInfo TAppServer::clientInfoOf(const TWebRequest& request) const {
  ClientInfo client;
  client.address = clientAddress(request.remoteAddress(), request.header("HTTP_X_FORWARDED_FOR"),
                                 request.header("HTTP_CLIENT_IP"), controller_.settings().TrustedProxyList);
  client.browser = classifyBrowser(request.userAgent());
  return client;
}

TAppForm& TAppServer::pageOf(const TWebSession& session) {
  // A session whose browser is not served never got a page.
  if (session.page() == nullptr) throw host_errors::deviceNotSupported();
  return *session.page();
}

// Returns the text to show as an alert, or nothing if no button was pressed, the click succeeded
// or it was silently aborted. A handler's exception caught here does not fail the request:
// submit() goes on to charge the texts, advance the page number and show the page with the alert.
std::optional<std::string> TAppServer::runClickHandler(TWebForm& page, const FormFields& fields) const {
  TWebButton* button = page.pressedButton(fields);
  if (button == nullptr) return std::nullopt;
  try {
    button->click();
  } catch (const ESilentAbort&) {
    // ends the handler without a message
  } catch (const Exception& error) {
    return error.message();
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

void TAppServer::requireSupportedBrowser(const TWebForm& page, const TWebSession& session) const {
  const auto& supported = page.SupportedBrowsers();
  // An empty set means no restriction.
  if (!supported.empty() && supported.count(session.browserType()) == 0) throw host_errors::deviceNotSupported();
}

// Reads the page number at the time of the call, so any advance must already have happened. With
// script name "/app" and ExecCmd "EXEC", the form submits to "/app/EXEC".
void TAppServer::sendPage(const TWebRequest& request, TWebResponse& response, const TWebForm& page,
                          const TWebSession& session, std::optional<std::string> alert) const {
  PageRenderContext context;
  const std::string base = request.scriptName();
  context.submitUrl = base + "/" + controller_.settings().ExecCmd;
  context.scriptUrl = base + "/JS/" + std::string(kPageScriptName);
  context.pageNumber = session.pageNumber();
  context.alert = std::move(alert);
  response.setStatus(200, reasonPhrase(200));
  response.setContentType("text/html; charset=utf-8");
  page.renderInto(context, response.bodyToFill());
}

void TAppServer::setSessionCookie(const TWebRequest& request, TWebResponse& response, const std::string& key) const {
  // Secure wherever the browser speaks TLS, also to a proxy in front: the key never goes out in the clear.
  const CookieContext context{request.scriptName(), browserUsesHttps(request), controller_.clock().now()};
  response.addCookie(sessionCookie(key, std::chrono::minutes(controller_.settings().SessionTimeout), context));
}

void TAppServer::setCookieCheckCookie(const TWebRequest& request, TWebResponse& response) const {
  const CookieContext context{request.scriptName(), browserUsesHttps(request), controller_.clock().now()};
  response.addCookie(cookieCheckCookie(std::chrono::minutes(controller_.settings().SessionTimeout), context));
}

// The reset comes first because the command may have failed halfway, with a status, body or
// cookies already set.
void TAppServer::answerWithErrorPage(TWebResponse& response, std::string_view message, int status) const {
  response.reset();
  response.setStatus(status, status == host_errors::kServerErrorStatus ? std::string(host_errors::kServerErrorReason)
                                                                        : reasonPhrase(status));
  response.setContentType("text/html; charset=utf-8");
  response.setBody(controller_.errorPage().render(message));
}

// Does without the controller's configured error page, which serves failures inside dispatch, and
// builds its page from the message and the request path alone.
void TAppServer::answerWithInternalApplicationError(const TWebRequest& request, TWebResponse& response,
                                                    std::string_view message) const {
  response.reset();
  response.setStatus(host_errors::kServerErrorStatus, reasonPhrase(host_errors::kServerErrorStatus));
  response.setBody(internalApplicationErrorPage(message, request.pathInfo()));
}

void TAppServer::applyCachingHeaders(const TWebRequest& request, TWebResponse& response,
                                     ResponseCaching caching) const {
  CachingInput input;
  input.cacheable = caching.cacheable;
  input.privateToSession = caching.privateToSession;
  // Read from the finished response, so this has to run after dispatch: the Expires header that
  // startSession adds is seen here.
  input.hasExpires = response.hasHeader("Expires");
  input.hasLastModified = response.hasHeader("Last-Modified");
  input.https = request.https();
  input.now = controller_.clock().now();
  input.cacheExpiry = std::chrono::hours(controller_.settings().CacheExpiry);
  for (auto& [name, value] : cachingHeaders(input)) response.addHeader(std::move(name), std::move(value));
}

}  // namespace multisoap
