// The remote-interface component: turns calls on IMyInterface into SOAP exchanges at URL.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/uIntf.h"

namespace multisoap {

class THttpTransport;
class TSoapConverter;

class TSoapClient {
 public:
  TSoapClient();  // stored settings: design-time URL, transport agent and options, converter options
  ~TSoapClient();
  TSoapClient(const TSoapClient&) = delete;
  TSoapClient& operator=(const TSoapClient&) = delete;

  // Parses and validates the URL (http and https only, else ESoapHttpError) and closes the
  // transport session, whether the URL changed or not. Nothing is sent.
  void setURL(std::string_view url);
  const std::string& URL() const;

  // The interface cast: binds to IMyInterface on first use and hands out the same view afterwards.
  // The reference is meant to be held for one action; the component outlives it.
  std::shared_ptr<IMyInterface> asIMyInterface();

  THttpTransport& Transport();
  TSoapConverter& Converter();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace multisoap
