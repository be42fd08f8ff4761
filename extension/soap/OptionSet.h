// A set of enumeration values, for the components' option settings.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace multisoap {

// Packs a set of enumeration values into one 32-bit word, so that adding, removing and testing are
// single bit operations.
template <typename Option>
class OptionSet {
 public:
  OptionSet() = default;
  OptionSet(std::initializer_list<Option> options) {
    for (Option option : options) include(option);
  }
  bool contains(Option option) const { return (bits_ & bit(option)) != 0; }
  void include(Option option) { bits_ |= bit(option); }
  void exclude(Option option) { bits_ &= ~bit(option); }
  bool operator==(const OptionSet&) const = default;

 private:
  // The option's numeric value must be 0 to 31, as a wider shift is undefined; value 1 gives 2.
  static std::uint32_t bit(Option option) { return std::uint32_t{1} << static_cast<unsigned>(option); }
  std::uint32_t bits_ = 0;
};

}  // namespace multisoap
