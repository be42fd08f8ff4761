// The page base of the component layer: owns its components, takes over a submission, renders.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extension/controls/BrowserType.h"
#include "extension/controls/Color.h"
#include "extension/controls/ControlSettings.h"
#include "extension/controls/FormFields.h"
#include "extension/controls/PageRenderContext.h"
#include "extension/controls/WebBackground.h"

namespace multisoap {

class TWebControl;
class TWebButton;

class TWebForm {
 public:
  virtual ~TWebForm();
  TWebForm(const TWebForm&) = delete;
  TWebForm& operator=(const TWebForm&) = delete;

  // Page settings that the server controller reads.
  bool BrowserSecurityCheck() const { return browserSecurityCheck_; }
  const std::set<TBrowserType>& SupportedBrowsers() const { return supportedBrowsers_; }
  void setBrowserSecurityCheck(bool check) { browserSecurityCheck_ = check; }
  void setSupportedBrowsers(std::set<TBrowserType> browsers) { supportedBrowsers_ = std::move(browsers); }

  // Page settings held for the design only: the page is drawn from the window's top-left corner
  // whatever its design size and place, and the size a submission reports moves nothing.
  int Width() const { return width_; }
  int Height() const { return height_; }
  void setDesignSize(int width, int height);
  int DesignLeft() const { return designLeft_; }
  int DesignTop() const { return designTop_; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  void setDesignPlace(int designLeft, int designTop, int left, int top);

  // The lock layer covers the page while it loads, and comes back when a button is pressed.
  bool LockUntilLoaded() const { return lockUntilLoaded_; }
  void setLockUntilLoaded(bool lock) { lockUntilLoaded_ = lock; }
  bool LockOnSubmit() const { return lockOnSubmit_; }
  void setLockOnSubmit(bool lock) { lockOnSubmit_ = lock; }

  // The window caption; empty: no title element, the browser shows its own.
  const std::string& Title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  // Page colours; clNone: the browser's own.
  TColor BGColor() const { return bgColor_; }
  void setBGColor(TColor color) { bgColor_ = color; }
  TColor TextColor() const { return textColor_; }
  void setTextColor(TColor color) { textColor_ = color; }
  TColor LinkColor() const { return linkColor_; }
  void setLinkColor(TColor color) { linkColor_ = color; }
  TColor VLinkColor() const { return vLinkColor_; }
  void setVLinkColor(TColor color) { vLinkColor_ = color; }

  // Held only: stored with the page and kept, but read by nothing; each says why.
  // Held: the page layer does not see the protocol; the request layer serves any.
  TConnectionMode ConnectionMode() const { return connectionMode_; }
  void setConnectionMode(TConnectionMode mode) { connectionMode_ = mode; }
  // Held: every rendering is the whole page.
  TUpdateMode UpdateMode() const { return updateMode_; }
  void setUpdateMode(TUpdateMode mode) { updateMode_ = mode; }
  // Held: the Tab key follows the document order; the page script leaves it alone.
  bool HandleTabs() const { return handleTabs_; }
  void setHandleTabs(bool handleTabs) { handleTabs_ = handleTabs; }
  // Held: no background image is ever written.
  const TWebBackground& Background() const { return background_; }
  void setBackground(TWebBackground background) { background_ = std::move(background); }
  // Held: the page links no style sheet and carries no script of its own beside the page script.
  const std::string& StyleSheet() const { return styleSheet_; }
  void setStyleSheet(std::string styleSheet) { styleSheet_ = std::move(styleSheet); }
  const std::string& JavaScript() const { return javaScript_; }
  void setJavaScript(std::string javaScript) { javaScript_ = std::move(javaScript); }
  // Held: no control is given the focus when a page arrives. nullptr: none.
  const TWebControl* ActiveControl() const { return activeControl_; }
  void setActiveControl(const TWebControl* control) { activeControl_ = control; }

  // Every edit box takes over its submitted text exactly (an empty one included); a box whose field
  // is missing keeps its text, as does one the user could not change (hidden, disabled, read-only);
  // unknown fields are ignored.
  void applySubmission(const FormFields& fields);
  // Bytes of text the edit boxes hold, and what they would hold once the submission is applied.
  std::size_t heldTextBytes() const;
  std::size_t heldTextBytesAfter(const FormFields& fields) const;
  // The edit boxes' texts in page order, and putting them back: a press refused after its handler ran
  // leaves the page as it found it.
  std::vector<std::string> editTexts() const;
  void restoreEditTexts(std::vector<std::string> texts);
  // The button the submission names, or nullptr when it names none of this page's buttons that
  // the user could press (visible and enabled).
  TWebButton* pressedButton(const FormFields& fields) const;
  // The page number the submission carries, if any and well formed.
  static std::optional<std::uint64_t> submittedPageNumber(const FormFields& fields);

  // The whole page as one HTML document (UTF-8).
  std::string render(const PageRenderContext& context) const;
  // The same, appended to html (a caller's buffer that keeps its room between pages).
  void renderInto(const PageRenderContext& context, std::string& html) const;

 protected:
  TWebForm();
  // Creates a component owned by the page, in declaration order.
  template <class T, class... Args>
  T* create(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    adopt(std::move(owned));
    return raw;
  }
  void adopt(std::unique_ptr<TWebControl> control);
  // Room for the components a page creates, so that creating them does not regrow the list.
  void reserveControls(std::size_t count);

  bool browserSecurityCheck_ = true;
  std::set<TBrowserType> supportedBrowsers_;

 private:
  std::vector<std::unique_ptr<TWebControl>> controls_;
  int width_ = 0;
  int height_ = 0;
  int designLeft_ = 0;
  int designTop_ = 0;
  int left_ = 0;
  int top_ = 0;
  TConnectionMode connectionMode_ = TConnectionMode::cmAny;
  TUpdateMode updateMode_ = TUpdateMode::umAll;
  bool handleTabs_ = false;
  TWebBackground background_;
  bool lockUntilLoaded_ = true;
  bool lockOnSubmit_ = true;
  std::string title_;
  TColor bgColor_ = clNone;
  TColor textColor_ = clNone;
  TColor linkColor_ = clNone;
  TColor vLinkColor_ = clNone;
  std::string styleSheet_;
  std::string javaScript_;
  const TWebControl* activeControl_ = nullptr;
};

}  // namespace multisoap
