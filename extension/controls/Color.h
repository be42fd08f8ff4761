// A stored colour: none, a system colour, or red/green/blue.
#pragma once

#include <cstdint>
#include <string>

namespace multisoap {

struct TColor {
  enum class Kind : std::uint8_t { None, BtnFace, Rgb };
  Kind kind = Kind::None;
  std::uint32_t rgb = 0;  // 0xRRGGBB, when kind is Rgb

  friend constexpr bool operator==(const TColor&, const TColor&) = default;
};

inline constexpr TColor clNone{};
// The face of the system's buttons: the browser's standard buttons already look so.
inline constexpr TColor clBtnFace{TColor::Kind::BtnFace, 0};
constexpr TColor rgbColor(std::uint32_t rgb) { return {TColor::Kind::Rgb, rgb & 0xFFFFFFu}; }

// The CSS colour "#rrggbb"; empty for clNone and clBtnFace, which leave the browser's own colour.
std::string cssColor(TColor color);

}  // namespace multisoap
