// A caption shown as plain text on one line, sized by its text.
#pragma once

#include <string>

#include "page/WebControl.h"

namespace multisoap {

class TWebLabel : public TWebControl {
 public:
  explicit TWebLabel(std::string name) : TWebControl(std::move(name)) {}

  const std::string& Caption() const { return caption_; }
  void setCaption(std::string caption) { caption_ = std::move(caption); }

  // A label has no tab order of its own: it takes its position among the page's controls.
  void placedOnPage(int position) override { setTabOrder(position); }
  void render(std::string& html) const override;

 protected:
  bool rendersSize() const override { return false; }

 private:
  std::string caption_;
};

}  // namespace multisoap
