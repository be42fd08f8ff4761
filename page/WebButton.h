// A plain push button: a press submits the page, and the server runs its OnClick.
#pragma once

#include <functional>
#include <string>

#include "page/WebControl.h"

namespace multisoap {

class TWebButton : public TWebControl {
 public:
  using TNotifyEvent = std::function<void(TObject& Sender)>;

  explicit TWebButton(std::string name) : TWebControl(std::move(name)) {}

  const std::string& Caption() const { return caption_; }
  void setCaption(std::string caption) { caption_ = std::move(caption); }

  TNotifyEvent OnClick;
  // Runs OnClick with the button as sender; exceptions pass through unchanged.
  void click();

  void render(std::string& html) const override;

 protected:
  bool rendersSize() const override { return true; }

 private:
  std::string caption_;
};

}  // namespace multisoap
