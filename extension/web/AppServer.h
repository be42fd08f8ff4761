// The web module of the framework: the request dispatcher. One module serves one request at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extension/web/BuiltInFiles.h"
#include "extension/web/ServerControllerBase.h"
#include "extension/web/WebRequest.h"
#include "extension/web/WebResponse.h"

namespace multisoap {

class TAppForm;
class TWebForm;

// The commands of the path information, compared without regard to letter case.
enum class TAppCommand { start, exec, gfx, js, favicon, files, filesNoCache, cache, unrecognized };

struct ParsedCommand {
  TAppCommand command = TAppCommand::unrecognized;
  std::string name;  // the first segment as sent
  std::string rest;  // what follows "/<name>/", may be empty
};
ParsedCommand parseCommand(std::string_view pathInfo, const ServerControllerSettings& settings);

class TAppServer {
 public:
  TAppServer(TServerControllerBase& controller, const BuiltInFiles& builtInFiles);

  // The whole request inside the module: apartment, dispatch, caching headers, apartment left,
  // response sent. Answers every failure itself.
  void handleRequest(const TWebRequest& request, TWebResponse& response);

 private:
  // How the caching headers treat a response.
  struct ResponseCaching {
    bool cacheable = false;
    bool privateToSession = false;  // the session's page or key
  };
  ResponseCaching dispatch(const TWebRequest& request, TWebResponse& response);
  // Command handlers; each returns whether its response is cacheable.
  bool startSession(const TWebRequest& request, TWebResponse& response);
  bool submit(const TWebRequest& request, TWebResponse& response);
  bool sendBuiltInFile(std::string_view internalName, TWebResponse& response);
  bool sendStaticFile(const std::filesystem::path& folder, std::string_view name, bool cacheable,
                      TWebResponse& response);

  // Steps of a submission.
  // The scheme the browser used: the request's own, or the one a trusted proxy that ends TLS names.
  bool browserUsesHttps(const TWebRequest& request) const;
  void requireOwnPage(const TWebRequest& request) const;
  void requireCookieCheck(const TWebRequest& request) const;
  static std::string sessionKeyOf(const TWebRequest& request);
  ClientInfo clientInfoOf(const TWebRequest& request) const;
  static TAppForm& pageOf(const TWebSession& session);
  std::optional<std::string> runClickHandler(TWebForm& page, const FormFields& fields) const;
  void requireSupportedBrowser(const TWebForm& page, const TWebSession& session) const;
  void sendPage(const TWebRequest& request, TWebResponse& response, const TWebForm& page,
                const TWebSession& session, std::optional<std::string> alert) const;
  void setSessionCookie(const TWebRequest& request, TWebResponse& response, const std::string& key) const;
  void setCookieCheckCookie(const TWebRequest& request, TWebResponse& response) const;

  void answerWithErrorPage(TWebResponse& response, std::string_view message, int status) const;
  // Failures before or after dispatch: the apartment, the caching headers.
  void answerWithInternalApplicationError(const TWebRequest& request, TWebResponse& response,
                                          std::string_view message) const;
  void applyCachingHeaders(const TWebRequest& request, TWebResponse& response, ResponseCaching caching) const;

  TServerControllerBase& controller_;
  const BuiltInFiles& builtInFiles_;
};

}  // namespace multisoap
