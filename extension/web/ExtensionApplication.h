// The web request layer: the application object the web server's requests enter through. It keeps
// the web modules (at most 32 at once, reused) and owns the server controller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "extension/web/AppServer.h"
#include "extension/web/RequestLimits.h"
#include "extension/web/ServerControllerBase.h"
#include "isapi/Extension.h"

namespace multisoap {

class TExtensionApplication {
 public:
  using WebModuleFactory = std::function<std::unique_ptr<TAppServer>()>;

  TExtensionApplication() = default;
  // Waits for requests still being handled, frees the web modules, then the server controller.
  ~TExtensionApplication();
  TExtensionApplication(const TExtensionApplication&) = delete;
  TExtensionApplication& operator=(const TExtensionApplication&) = delete;

  const std::string& title() const { return title_; }

  // The run step's work: the controller the application owns, then the web-module class.
  void setServerController(std::unique_ptr<TServerControllerBase> controller);
  TServerControllerBase* serverController() const { return controller_.get(); }
  void registerWebModuleClass(WebModuleFactory factory);

  // One request from beginning to end on the calling thread.
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK& ecb);
  // Whether HttpExtensionProc answers such a request from memory, never waiting: the built-in files.
  bool answersAtOnce(std::string_view method, std::string_view pathInfo) const;

  std::size_t modulesCreated() const;

 private:
  class ModuleLease;
  ModuleLease takeModule();
  void giveBack(std::unique_ptr<TAppServer> module);
  static DWORD answerLayerError(TWebResponse& response, const std::string& message);

  std::string title_;  // never set: the extension's description stays empty

  std::unique_ptr<TServerControllerBase> controller_;  // read-only after start-up
  WebModuleFactory moduleFactory_;                     // set by the run step, before any request

  // The module pool lock: guards idle_, inUse_, created_ and stopping_; held only to take or give
  // back a module, never together with another lock.
  mutable std::mutex modulesLock_;
  std::condition_variable moduleReturned_;
  std::vector<std::unique_ptr<TAppServer>> idle_;
  std::size_t inUse_ = 0;
  std::size_t created_ = 0;
  bool stopping_ = false;
};

}  // namespace multisoap
