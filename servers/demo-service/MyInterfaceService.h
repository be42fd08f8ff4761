// IMyInterface itself: turns a SOAP request body into the reply, around the one stored value.
#pragma once

#include <memory>
#include <string>

#include "HttpReply.h"
#include "ValueStore.h"

namespace multisoap::demo {

class MyInterfaceService {
 public:
  // The value in memory, unless a store is given.
  explicit MyInterfaceService(std::unique_ptr<ValueStore> store = nullptr);

  // A POSTed SOAP request: 200 with the response envelope, or 500 with a Fault.
  HttpReply call(const std::string& requestBody);
  // A plain GET of a service path: the service's description page.
  HttpReply describe(const std::string& path) const;
  // GET PATH?wsdl: the WSDL, naming address as the service's location.
  HttpReply wsdl(const std::string& address) const;

 private:
  std::unique_ptr<ValueStore> value_;
};

}  // namespace multisoap::demo
