#include "extension/web/WebSession.h"

#include <system_error>

namespace multisoap {

TWebSession::TWebSession(std::string id, time_point created, std::string clientAddress, TBrowserType browser,
                         std::chrono::minutes timeout, std::filesystem::path cacheSubfolder)
    : id_(std::move(id)),
      created_(created),
      clientAddress_(std::move(clientAddress)),
      browser_(browser),
      timeout_(timeout),
      lastAccess_(created),
      cacheSubfolder_(std::move(cacheSubfolder)) {}

TWebSession::~TWebSession() {
  // The data slot goes first, then the page with its controls and its SOAP client. Their destructors
  // cannot throw, and the cache subfolder's removal ignores failures, so destruction always completes.
  // A subfolder never used was never made, and costs nothing here.
  data_.reset();
  page_.reset();
  if (cacheSubfolderMade_) {
    std::error_code ignored;
    std::filesystem::remove_all(cacheSubfolder_, ignored);
  }
}

const std::filesystem::path& TWebSession::cacheSubfolder() {
  if (!cacheSubfolderMade_ && !cacheSubfolder_.empty()) {
    std::filesystem::create_directory(cacheSubfolder_);
    cacheSubfolderMade_ = true;
  }
  return cacheSubfolder_;
}

}  // namespace multisoap
