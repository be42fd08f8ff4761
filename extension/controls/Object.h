// The root of the component layer: what a click handler receives as its sender.
#pragma once

namespace multisoap {

class TObject {
 public:
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

 protected:
  TObject() = default;
};

}  // namespace multisoap
