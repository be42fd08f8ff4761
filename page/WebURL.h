// A link that opens its URL in a new browser window without submitting the page.
#pragma once

#include <string>

#include "page/TargetOptions.h"
#include "page/WebControl.h"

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

  // Without a hint of its own a link shows its URL.
  std::string shownHint() const override;
  void render(std::string& html) const override;

 protected:
  bool rendersSize() const override { return true; }

 private:
  std::string caption_;
  std::string url_;
  bool useTarget_ = true;
  TTargetOptions targetOptions_;
};

}  // namespace multisoap
