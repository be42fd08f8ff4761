#include "extension/web/ExtensionApplication.h"

#include <chrono>

#include "extension/web/HostErrors.h"
#include "extension/web/LayerErrorPage.h"
#include "extension/web/WebRequest.h"
#include "extension/web/WebResponse.h"

namespace multisoap {

// A web module taken from the pool for one request; given back when the request ends.
class TExtensionApplication::ModuleLease {
 public:
  ModuleLease(TExtensionApplication& owner, std::unique_ptr<TAppServer> module)
      : owner_(owner), module_(std::move(module)) {}
  ~ModuleLease() { owner_.giveBack(std::move(module_)); }
  ModuleLease(const ModuleLease&) = delete;
  ModuleLease& operator=(const ModuleLease&) = delete;
  TAppServer& operator*() const { return *module_; }

 private:
  TExtensionApplication& owner_;
  std::unique_ptr<TAppServer> module_;
};

TExtensionApplication::~TExtensionApplication() {
  try {
    std::unique_lock lock(modulesLock_);
    stopping_ = true;
    const bool drained = moduleReturned_.wait_for(lock, kUnloadWait, [this] { return inUse_ == 0; });
    idle_.clear();
    if (!drained) {
      // A request still runs on the controller's sessions; freeing them under it would be worse
      // than leaving them to the process's end.
      static_cast<void>(controller_.release());
      return;
    }
    lock.unlock();
    controller_.reset();
  } catch (...) {
    // Unloading goes on whatever failed here.
  }
}

void TExtensionApplication::setServerController(std::unique_ptr<TServerControllerBase> controller) {
  controller_ = std::move(controller);
}

void TExtensionApplication::registerWebModuleClass(WebModuleFactory factory) {
  std::lock_guard lock(modulesLock_);
  moduleFactory_ = std::move(factory);
}

std::size_t TExtensionApplication::modulesCreated() const {
  std::lock_guard lock(modulesLock_);
  return created_;
}

DWORD TExtensionApplication::HttpExtensionProc(EXTENSION_CONTROL_BLOCK& ecb) {
  const TWebRequest request(ecb);
  TWebResponse response(ecb);
  try {
    ModuleLease module = takeModule();
    (*module).handleRequest(request, response);
    return HSE_STATUS_SUCCESS;
  } catch (const std::exception& error) {
    return answerLayerError(response, error.what());
  } catch (...) {
    return answerLayerError(response, host_errors::unexpectedError());
  }
}

bool TExtensionApplication::answersAtOnce(std::string_view method, std::string_view pathInfo) const {
  if (!controller_ || (method != "GET" && method != "HEAD")) return false;
  switch (parseCommand(pathInfo, controller_->settings()).command) {
    case TAppCommand::gfx:
    case TAppCommand::js:
    case TAppCommand::favicon: return true;  // BuiltInFiles, read at start-up
    default: return false;  // sessions, services, the file system
  }
}

TExtensionApplication::ModuleLease TExtensionApplication::takeModule() {
  WebModuleFactory factory;
  {
    std::lock_guard lock(modulesLock_);
    if (!moduleFactory_ || stopping_) throw Exception(host_errors::noDataModules());
    if (inUse_ >= kMaxConcurrentRequests) throw Exception(host_errors::tooManyConnections());
    ++inUse_;
    if (!idle_.empty()) {
      std::unique_ptr<TAppServer> module = std::move(idle_.back());
      idle_.pop_back();
      return ModuleLease(*this, std::move(module));
    }
    ++created_;
    factory = moduleFactory_;
  }
  // A new module is made outside the lock; its slot is already counted.
  try {
    return ModuleLease(*this, factory());
  } catch (...) {
    giveBack(nullptr);
    throw;
  }
}

void TExtensionApplication::giveBack(std::unique_ptr<TAppServer> module) {
  std::lock_guard lock(modulesLock_);
  if (module) idle_.push_back(std::move(module));
  --inUse_;
  // Notified under the lock: once the last request has given its module back, unloading may free
  // this object, so nothing of it may be touched after the lock is released.
  moduleReturned_.notify_all();
}

DWORD TExtensionApplication::answerLayerError(TWebResponse& response, const std::string& message) {
  if (!response.sent()) {
    response.reset();
    response.setStatus(host_errors::kServerErrorStatus, message);
    response.setBody(layerErrorPage(message));
    response.send();
  }
  return HSE_STATUS_ERROR;
}

}  // namespace multisoap
