// One browser user's session: their page, their data object, where and with what they came.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "extension/web/UserSessionBase.h"
#include "extension/controls/AppForm.h"
#include "extension/controls/BrowserType.h"

namespace multisoap {

class TWebSession {
 public:
  using time_point = std::chrono::system_clock::time_point;

  TWebSession(std::string id, time_point created, std::string clientAddress, TBrowserType browser,
              std::chrono::minutes timeout, std::filesystem::path cacheSubfolder);  // not made yet
  // Frees the data slot first, then the page with its controls and its SOAP client; errors ignored.
  ~TWebSession();
  TWebSession(const TWebSession&) = delete;
  TWebSession& operator=(const TWebSession&) = delete;

  const std::string& id() const { return id_; }                 // identifying part of the key
  time_point created() const { return created_; }
  const std::string& clientAddress() const { return clientAddress_; }
  TBrowserType browserType() const { return browser_; }
  std::chrono::minutes timeout() const { return timeout_; }
  time_point lastAccess() const { return lastAccess_; }
  void setLastAccess(time_point when) { lastAccess_ = when; }

  // The page; null for a session whose browser is not served.
  TAppForm* page() const { return page_.get(); }
  void setPage(std::unique_ptr<TAppForm> page) { page_ = std::move(page); }

  // The data slot; owned by the session.
  TUserSessionBase* data() const { return data_.get(); }
  void setData(std::unique_ptr<TUserSessionBase> data) { data_ = std::move(data); }

  // The page number of the current page; advanced after each processed submission.
  std::uint64_t pageNumber() const { return pageNumber_; }
  void advancePageNumber() { ++pageNumber_; }
  void setPageNumber(std::uint64_t number) { pageNumber_ = number; }  // a session taken from the store

  // The session's own subfolder of the cache folder, made on first use (nothing of this application
  // writes there, and a folder per start is the slowest step of a start); removed with the session.
  // Empty without a cache folder. Throws std::filesystem::filesystem_error when it cannot be made.
  const std::filesystem::path& cacheSubfolder();
  bool cacheSubfolderMade() const { return cacheSubfolderMade_; }

 private:
  std::string id_;
  time_point created_;
  std::string clientAddress_;
  TBrowserType browser_;
  std::chrono::minutes timeout_;
  time_point lastAccess_;
  std::uint64_t pageNumber_ = 1;
  std::filesystem::path cacheSubfolder_;
  bool cacheSubfolderMade_ = false;
  std::unique_ptr<TUserSessionBase> data_;
  std::unique_ptr<TAppForm> page_;
};

}  // namespace multisoap
