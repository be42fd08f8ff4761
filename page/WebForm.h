// The page base of the component layer: owns its components, takes over a submission, renders.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "page/BrowserType.h"
#include "page/FormFields.h"
#include "page/PageRenderContext.h"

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

  // Every edit box takes over its submitted text exactly (an empty one included); a box whose field
  // is missing keeps its text; unknown fields are ignored.
  void applySubmission(const FormFields& fields);
  // The button the submission names, or nullptr when it names none of this page's buttons.
  TWebButton* pressedButton(const FormFields& fields) const;
  // The page number the submission carries, if any and well formed.
  static std::optional<std::uint64_t> submittedPageNumber(const FormFields& fields);

  // The whole page as one HTML document (UTF-8).
  std::string render(const PageRenderContext& context) const;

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

  bool browserSecurityCheck_ = true;
  std::set<TBrowserType> supportedBrowsers_;

 private:
  std::vector<std::unique_ptr<TWebControl>> controls_;
};

}  // namespace multisoap
