// A link that opens its URL in a new browser window without submitting the page.
#pragma once

#include <string>

#include "extension/controls/Color.h"
#include "extension/controls/TargetOptions.h"
#include "extension/controls/WebControl.h"

namespace multisoap {

class TWebURL : public TWebControl {
 public:
  explicit TWebURL(std::string name) : TWebControl(std::move(name)) {}

  const std::string& Caption() const { return caption_; }
  void setCaption(std::string caption) { caption_ = std::move(caption); }
  const std::string& URL() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }
  // True: a click opens a new window as TargetOptions say; False: the link is followed in place.
  bool UseTarget() const { return useTarget_; }
  void setUseTarget(bool useTarget) { useTarget_ = useTarget; }
  const TTargetOptions& TargetOptions() const { return targetOptions_; }
  void setTargetOptions(TTargetOptions options) { targetOptions_ = std::move(options); }
  TColor Color() const { return color_; }  // the background; clNone: transparent
  void setColor(TColor color) { color_ = color; }

  // Held only: stored with the control and kept, but read by nothing; each says why.
  // Held: following a link never ends the session here; the page knows nothing of sessions.
  bool TerminateApp() const { return terminateApp_; }
  void setTerminateApp(bool terminateApp) { terminateApp_ = terminateApp; }
  // Held: the caption is always written as text, never as markup, whatever RawText says.
  bool RawText() const { return rawText_; }
  void setRawText(bool rawText) { rawText_ = rawText; }
  // Held: links are placed with their stored width and height whatever RenderSize says.
  bool RenderSize() const { return renderSize_; }
  void setRenderSize(bool renderSize) { renderSize_ = renderSize; }

  // Without a hint of its own a link shows its URL.
  std::string shownHint() const override;
  void render(std::string& html) const override;

 protected:
  // The placement rules give every link its stored size, although links store RenderSize False.
  bool rendersSize() const override { return true; }

 private:
  std::string caption_;
  std::string url_;
  bool useTarget_ = true;
  TTargetOptions targetOptions_;
  bool terminateApp_ = false;
  bool rawText_ = false;
  TColor color_ = clNone;
  bool renderSize_ = false;
};

}  // namespace multisoap
