#include "extension/web/BrowserClassifier.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "text/AsciiCase.h"

namespace multisoap {
namespace {

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// Words that only WAP handsets and their gateways put into a User-Agent. Today's mobile browsers
// announce themselves with "Gecko" and never get this far.
constexpr std::array<std::string_view, 10> kWapWords = {
    "WAP", "UP.BROWSER", "UP.LINK", "NOKIA", "SYMBIAN", "OPENWAVE", "WML", "DOCOMO", "MIDP", "J2ME",
};

constexpr long kGeckoDateSplit = 20020823;

// The 8 characters after the one that follows "GECKO"; the split date itself when they are not a number.
long geckoBuildDate(const std::string& upper, std::size_t geckoAt) {
  const std::size_t start = geckoAt + 5 + 1;
  if (start + 8 > upper.size()) return kGeckoDateSplit;
  long date = 0;
  for (std::size_t i = start; i < start + 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(upper[i]);
    if (!std::isdigit(c)) return kGeckoDateSplit;
    date = date * 10 + (c - '0');
  }
  return date;
}

// The major version after "MSIE "; a missing number counts as 0, the oldest.
long msieMajorVersion(const std::string& upper, std::size_t msieAt) {
  long version = 0;
  for (std::size_t i = msieAt + 5; i < upper.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(upper[i]);
    if (!std::isdigit(c)) break;
    version = std::min(version * 10 + (c - '0'), 1'000'000L);
  }
  return version;
}

}  // namespace

TBrowserType classifyBrowser(std::string_view userAgent) {
  const std::string ua = upperCase(userAgent);
  if (contains(ua, "MOZILLA/2") || contains(ua, "3.02")) return TBrowserType::brOther;
  if (contains(ua, "OPERA")) return TBrowserType::brOpera;
  if (const std::size_t gecko = ua.find("GECKO"); gecko != std::string::npos) {
    return geckoBuildDate(ua, gecko) < kGeckoDateSplit ? TBrowserType::brNetscape6 : TBrowserType::brNetscape7;
  }
  if (ua.starts_with("MOZILLA/4.5") || ua.starts_with("MOZILLA/4.7")) return TBrowserType::brNetscape4;
  if (const std::size_t msie = ua.find("MSIE "); msie != std::string::npos) {
    return msieMajorVersion(ua, msie) < 5 ? TBrowserType::brIE4 : TBrowserType::brIE;
  }
  for (std::string_view word : kWapWords) {
    if (contains(ua, word)) return TBrowserType::brWAP;
  }
  return TBrowserType::brOther;
}

TClientClass clientClassOf(TBrowserType type, const Browser32Behaviour& behaviour) {
  switch (type) {
    case TBrowserType::brIE:
    case TBrowserType::brNetscape7:
    case TBrowserType::brOpera:
      return TClientClass::html40;
    case TBrowserType::brIE4:
      return behaviour.IExplorer4As32 ? TClientClass::html32 : TClientClass::html40;
    case TBrowserType::brNetscape6:
      return behaviour.Netscape6As32 ? TClientClass::html32 : TClientClass::html40;
    case TBrowserType::brNetscape4:
      return behaviour.Netscape4As32 ? TClientClass::html32 : TClientClass::html40;
    case TBrowserType::brWAP:
      return TClientClass::wap;
    case TBrowserType::brOther:
      break;
  }
  return TClientClass::html32;
}

}  // namespace multisoap
