// The application's one page: a header and three sections, each reading or writing the service's
// value through its own endpoint URL.
#pragma once

#include <memory>
#include <string>

#include "extension/controls/AppForm.h"

namespace multisoap {

class TSoapClient;
class TWebLabel;
class TWebURL;
class TWebButton;
class TWebEdit;
class TObject;

class TWebForm1 : public TAppForm {
 public:
  // Components from stored values; the endpoint URLs are built from the demonstration server's host.
  TWebForm1();
  explicit TWebForm1(const std::string& serverHost);
  ~TWebForm1() override;

  // The SOAP client's transport session.
  std::shared_ptr<void> detachServiceConnections() override;
  // The SOAP client's URL; set back, the transport is closed and opens afresh at the next call.
  std::string storedState() const override;
  bool restoreStoredState(const std::string& state) override;

  // Components, in declaration order; owned by the page. The buttons by section and action:
  //   section 1 (WebURL1, WebEdit1): WebButton1 GetValue, WebButton2 SetValue
  //   section 2 (WebURL2, WebEdit2): WebButton3 GetValue, WebButton4 SetValue
  //   section 3 (WebURL3, WebEdit3): WebButton5 GetValue, WebButton6 SetValue
  // The friendly names repeat on purpose, as the stored form has them: "WebLabel1" for every label,
  // "WebButton1" for every GetValue and "WebButton2" for every SetValue button, "WebEdit1" for every
  // box. Only a validation message would show one, and nothing on the page is validated.
  TSoapClient* SoapClient;
  TWebLabel* WebLabel3;
  TWebURL* WebURL1;
  TWebURL* WebURL2;
  TWebURL* WebURL3;
  TWebButton* WebButton1;
  TWebButton* WebButton2;
  TWebEdit* WebEdit1;
  TWebButton* WebButton3;
  TWebButton* WebButton4;
  TWebEdit* WebEdit2;
  TWebButton* WebButton5;
  TWebButton* WebButton6;
  TWebEdit* WebEdit3;
  TWebLabel* WebLabel1;
  TWebLabel* WebLabel2;
  TWebLabel* WebLabel4;

  void WebButton1Click(TObject& Sender);
  void WebButton2Click(TObject& Sender);
  void WebButton3Click(TObject& Sender);
  void WebButton5Click(TObject& Sender);
  void WebButton4Click(TObject& Sender);
  void WebButton6Click(TObject& Sender);

 private:
  std::string endpointUrl(const char* path) const;
  // The two actions a section's buttons run against the section's endpoint.
  void getValueInto(const char* path, TWebEdit& edit);
  void setValueFrom(const char* path, const TWebEdit& edit);

  std::string serverHost_;  // of all three endpoint URLs
  std::unique_ptr<TSoapClient> soapClient_;
};

// The demonstration server's host of the endpoint URLs: "localhost:5101" unless the environment
// variable MULTISOAP_SERVER_HOST says otherwise; read once, at start-up.
const std::string& demoServerHost();

// The unit's start-up registration: keeps the demonstration server's host (empty: the stored
// "localhost:5101") and registers TWebForm1 as the main page class.
void initializeFMainClient1(const std::string& serverHost);

}  // namespace multisoap
