/*
 * Builds the application's single page and turns its button clicks into SOAP calls. Start-up
 * stores the demonstration server's host and registers a page factory; a page copies the host it
 * is built with and derives its three endpoint URLs from it. A click runs from the button's
 * OnClick through a plain function to a handler method, which passes its section's path and edit
 * box to a shared read or write routine. The sections share one SOAP client, whose current URL is
 * also the state that is stored and restored.
 */
#include "app/fMainClient1.h"


#include "extension/controls/PageClassRegistry.h"
#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "extension/controls/WebLabel.h"
#include "extension/controls/WebURL.h"
#include "extension/soap/HttpTransport.h"
#include "extension/soap/SoapClient.h"

namespace multisoap {

namespace {

constexpr const char* kDefaultServerHost = "localhost:5101";

// A section's link, box name and click handlers must use the same constant, or the page shows one
// endpoint and calls another. The leading slash is needed because endpointUrl adds none.
constexpr const char* kSection1Path = "/demos/soap/location1/IMyInterface";
constexpr const char* kSection2Path = "/demos/soap/location2/subdir1/IMyInterface";
constexpr const char* kSection3Path = "/demos/soap/some/other/url/IMyInterface";

// A function-local static is built on first use, so it depends on no initialisation order and
// holds the default if a page is made before initializeFMainClient1 runs.
std::string& serverHostSetting() {
  static std::string host = kDefaultServerHost;
  return host;
}

TWebFont font(bool bold, bool underline) {
  TWebFont f;
  f.Size = 10;
  f.Bold = bold;
  f.Underline = underline;
  f.Color = clNone;
  return f;
}

// The settings every control of the page stores alike.
void storeCommon(TWebControl& control, const char* friendlyName) {
  control.setCursor(TCursor::crAuto);
  control.setZIndex(0);
  control.setLegacyHint(false);
  control.setParentShowHint(false);
  control.setShowHint(true);
  control.setHint("");
  control.setVisible(true);
  control.setEnabled(true);
  control.setScriptEvents({});
  control.setFriendlyName(friendlyName);
}

TTargetOptions linkWindow() {
  TTargetOptions options;
  options.AddressBar = false;
  options.Menu = false;
  options.Resizable = true;
  options.Scrollbars = true;
  options.Toolbar = false;
  options.Left = options.Top = options.Width = options.Height = -1;
  options.WindowName = "";
  return options;
}

// A click handler as a plain function: bound with the page alone it fits inside the button's
// OnClick, where a bound member pointer would cost each button an allocation under the list lock.
template <void (TWebForm1::*Handler)(TObject&)>
void runClick(TWebForm1& form, TObject& sender) {
  (form.*Handler)(sender);
}

}  // namespace

const std::string& demoServerHost() { return serverHostSetting(); }

void initializeFMainClient1(const std::string& serverHost) {
  // No lock guards this assignment, so it has to happen before other threads create pages. Pages
  // already built keep the host they copied.
  serverHostSetting() = serverHost.empty() ? std::string(kDefaultServerHost) : serverHost;
  registerMainPageClass([] { return std::make_unique<TWebForm1>(); });
}

TWebForm1::TWebForm1() : TWebForm1(demoServerHost()) {}

// The host is set in the initialiser list because the link and edit helpers below call endpointUrl
// while the constructor is still running.
TWebForm1::TWebForm1(const std::string& serverHost) : serverHost_(serverHost) {
  // The page's own stored settings.
  setDesignSize(711, 482);
  setConnectionMode(TConnectionMode::cmAny);
  setSupportedBrowsers({TBrowserType::brIE, TBrowserType::brNetscape7, TBrowserType::brOpera,
                        TBrowserType::brNetscape6});
  setBrowserSecurityCheck(true);
  setBackground(TWebBackground{"", false});
  setHandleTabs(false);
  setLockUntilLoaded(true);
  setLockOnSubmit(true);
  setUpdateMode(TUpdateMode::umAll);
  setDesignPlace(668, 314, 0, 0);
  // Left at their defaults.
  setTitle("");
  setBGColor(clNone);
  setTextColor(clNone);
  setLinkColor(clNone);
  setVLinkColor(clNone);
  setStyleSheet("");
  setJavaScript("");
  setActiveControl(nullptr);

  const auto label = [this](const char* name, int left, int top, int width, const char* caption, bool bold) {
    auto* control = create<TWebLabel>(name);
    control->setBounds(left, top, width, 16);
    control->setCaption(caption);
    control->setFont(font(bold, false));
    storeCommon(*control, "WebLabel1");
    control->setRawText(false);
    control->setNoWrap(false);
    control->setAlignment(TAlignment::taLeftJustify);
    control->setBGColor(clNone);
    control->setRenderSize(false);
    control->setAutoSize(true);
    return control;
  };
  const auto link = [this](const char* name, int top, int width, int tabOrder, const char* path) {
    auto* control = create<TWebURL>(name);
    control->setBounds(16, top, width, 17);
    control->setURL(endpointUrl(path));
    // The caption reads the URL back from the control, so setURL has to come first.
    control->setCaption("SOAP URL " + control->URL());
    control->setFont(font(false, true));
    control->setTabOrder(tabOrder);
    storeCommon(*control, name);
    control->setUseTarget(true);
    control->setTerminateApp(false);
    control->setRawText(false);
    control->setColor(clNone);
    control->setRenderSize(false);
    control->setTargetOptions(linkWindow());
    return control;
  };
  const auto button = [this](const char* name, int top, const char* caption, int tabOrder, const char* friendlyName,
                             void (*handler)(TWebForm1&, TObject&)) {
    auto* control = create<TWebButton>(name);
    control->setBounds(16, top, 75, 25);
    control->setCaption(caption);
    control->setFont(font(false, false));
    control->setTabOrder(tabOrder);
    storeCommon(*control, friendlyName);
    control->setButtonType(TButtonType::btButton);
    control->setColor(clBtnFace);
    control->setDoSubmitValidation(true);
    control->setRenderSize(true);
    // The closure captures two pointers, the page and the function. The page pointer stays valid
    // because the page owns the button.
    control->OnClick = [this, handler](TObject& sender) { handler(*this, sender); };
    return control;
  };
  const auto edit = [this](const char* name, int top, const char* path) {
    auto* control = create<TWebEdit>(name);
    control->setBounds(104, top, 121, 21);
    // No label stands beside the box: a screen reader names it after its section's URL instead.
    control->setAccessibleName("Value at " + endpointUrl(path));
    control->setFont(font(false, false));
    control->setTabOrder(2);
    storeCommon(*control, "WebEdit1");
    control->setEditable(true);
    control->setReadOnly(false);
    control->setRequired(false);
    control->setPasswordPrompt(false);
    control->setMaxLength(0);
    control->setDoSubmitValidation(true);
    control->setAlignment(TAlignment::taLeftJustify);
    control->setBGColor(clNone);
    control->setFocusColor(clNone);
    control->setRenderSize(true);
    return control;
  };

  // The stored form, in its order.
  reserveControls(16);
  // Sixteen controls are created from here on, matching the reservation: four labels, three links,
  // six buttons and three boxes. A control added here should raise that number too.
  WebLabel3 = label("WebLabel3", 16, 8, 642,
                    "This demonstrates how one SOAP service can be published on many different URL:s.", true);
  // The header's first line says what the page is about; the labels below it explain.
  WebLabel3->setHeadingLevel(1);
  // Sections repeat every 120 units, counted from the link's top: the GetValue button and the box
  // sit 24 below it, the SetValue button 56 below. For section 2 that gives 240, 264 and 296.
  WebURL1 = link("WebURL1", 120, 441, 17, kSection1Path);
  WebURL2 = link("WebURL2", 240, 489, 16, kSection2Path);
  WebURL3 = link("WebURL3", 360, 481, 16, kSection3Path);
  WebButton1 = button("WebButton1", 144, "GetValue", 0, "WebButton1", &runClick<&TWebForm1::WebButton1Click>);
  WebButton2 = button("WebButton2", 176, "SetValue", 1, "WebButton2", &runClick<&TWebForm1::WebButton2Click>);
  WebEdit1 = edit("WebEdit1", 144, kSection1Path);
  WebButton3 = button("WebButton3", 264, "GetValue", 0, "WebButton1", &runClick<&TWebForm1::WebButton3Click>);
  WebButton4 = button("WebButton4", 296, "SetValue", 1, "WebButton2", &runClick<&TWebForm1::WebButton4Click>);
  WebEdit2 = edit("WebEdit2", 264, kSection2Path);
  WebButton5 = button("WebButton5", 384, "GetValue", 0, "WebButton1", &runClick<&TWebForm1::WebButton5Click>);
  WebButton6 = button("WebButton6", 416, "SetValue", 1, "WebButton2", &runClick<&TWebForm1::WebButton6Click>);
  WebEdit3 = edit("WebEdit3", 384, kSection3Path);
  WebLabel1 = label("WebLabel1", 16, 24, 675,
                    "On the server this SOAP service answers on port 5101. Ferrolux - HTTP Brindlemux can", true);
  // Continues the sentence begun in WebLabel1. Its top of 40 is that label's 24 plus the fixed
  // height of 16, so the lines adjoin.
  WebLabel2 = label("WebLabel2", 17, 40, 484, "easily load balance SOAP services running on different servers.", true);
  WebLabel4 = label("WebLabel4", 17, 72, 653,
                    "Try setting and getting the value. There is only one SOAP server and only on variable that can "
                    "be set.",
                    false);

  // Comes with its stored design-time URL, which is never called: every action sets its own first.
  soapClient_ = std::make_unique<TSoapClient>();
  SoapClient = soapClient_.get();
}

// Defined here, where TSoapClient is complete: the header only forward-declares it, and unique_ptr
// cannot destroy an incomplete type.
TWebForm1::~TWebForm1() = default;

std::shared_ptr<void> TWebForm1::detachServiceConnections() { return SoapClient->Transport().detachSession(); }

std::string TWebForm1::storedState() const { return SoapClient->URL(); }

bool TWebForm1::restoreStoredState(const std::string& state) {
  // Only a URL this page could have set itself: a stored copy must not point the client anywhere else.
  if (state == SoapClient->URL()) {
    // Set although it is equal, because setting the URL is what closes the transport and makes the
    // next call open afresh. This branch also accepts the client's initial URL, which a page
    // stores until its first click.
    SoapClient->setURL(state);
    return true;
  }
  for (const char* path : {kSection1Path, kSection2Path, kSection3Path}) {
    // The whole string is compared with URLs built from this page's own host, so a state saved
    // under another host is refused unless it equals the client's current URL. A refusal leaves
    // the client unchanged.
    if (state == endpointUrl(path)) {
      SoapClient->setURL(state);
      return true;
    }
  }
  return false;
}

// Plain concatenation: serverHost_ must be a host with an optional port, without scheme or
// trailing slash.
std::string TWebForm1::endpointUrl(const char* path) const { return "http://" + serverHost_ + path; }

// The sender goes unused, since each handler already fixes its section and action.
void TWebForm1::WebButton1Click(TObject&) { getValueInto(kSection1Path, *WebEdit1); }
void TWebForm1::WebButton2Click(TObject&) { setValueFrom(kSection1Path, *WebEdit1); }
void TWebForm1::WebButton3Click(TObject&) { getValueInto(kSection2Path, *WebEdit2); }
void TWebForm1::WebButton5Click(TObject&) { getValueInto(kSection3Path, *WebEdit3); }
void TWebForm1::WebButton4Click(TObject&) { setValueFrom(kSection2Path, *WebEdit2); }
void TWebForm1::WebButton6Click(TObject&) { setValueFrom(kSection3Path, *WebEdit3); }

// URL, interface, call, then the box; a failed call leaves the box as submitted.
void TWebForm1::getValueInto(const char* path, TWebEdit& edit) {
  SoapClient->setURL(endpointUrl(path));
  // Requested after setURL, so that the call goes to this section and not to the one used by the
  // previous click.
  const auto service = SoapClient->asIMyInterface();
  edit.setText(service->GetValue());
}

// URL, the box's text, interface, call.
void TWebForm1::setValueFrom(const char* path, const TWebEdit& edit) {
  SoapClient->setURL(endpointUrl(path));
  // The text is sent as it stands, so an empty box writes an empty string. The box is const here
  // and keeps its text whether or not the call succeeds.
  const std::string value = edit.Text();
  const auto service = SoapClient->asIMyInterface();
  service->SetValue(value);
}

}  // namespace multisoap
