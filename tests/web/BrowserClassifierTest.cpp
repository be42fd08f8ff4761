/*
 * Runs a table of User-Agent strings through classifyBrowser and passes the resulting type on to
 * clientClassOf, so one row checks both steps in the order a request needs them. The rows cover
 * present-day browsers, old ones whose strings imitate each other, robots, handsets and an empty
 * string. A second test varies Browser32Behaviour, whose three settings decide whether certain old
 * browsers count as html32 or html40. It also checks with all settings off that brOther, brWAP and
 * brIE keep their class.
 */
#include "extension/web/BrowserClassifier.h"

#include <gtest/gtest.h>

#include <string>

namespace multisoap {
namespace {

// One row gives the type and the class separately, because several types share a class:
// brNetscape4, brNetscape6, brIE4 and brOther all come out as html32 under the default settings.
struct Case {
  const char* name;
  const char* userAgent;
  TBrowserType type;
  TClientClass clientClass;  // with the application's Browser32Behaviour (all three True)
};

// Many strings carry several markers, so the rows fix which one wins. "Opera" beats both MSIE and
// Gecko, and "3.02" beats them too, even as part of a longer number: "Ext/13.02" contains it and
// gives brOther. A Gecko date splits two types: 20020822 gives brNetscape6 and 20020823 gives
// brNetscape7. Gecko with no usable date, as in "like Gecko", "Gecko/abcdefgh" or "Gecko/2001",
// counts as brNetscape7. A new rule in the classifier has to keep this precedence.
const Case kCases[] = {
    // Today's browsers: all must be HTML 4.0 and so served.
    {"Chromium 131 on Linux",
     "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Chrome 131 on Windows",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
     "Safari/537.36",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Chrome 131 on Android",
     "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile "
     "Safari/537.36",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Firefox 133 on Linux", "Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Firefox 133 on Windows",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0", TBrowserType::brNetscape7,
     TClientClass::html40},
    {"Safari 18 on macOS",
     "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 "
     "Safari/605.1.15",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Safari 18 on iOS",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/18.2 Mobile/15E148 Safari/604.1",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Edge 131",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
     "Safari/537.36 Edg/131.0.0.0",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Opera 116 (no Opera word left)",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
     "Safari/537.36 OPR/116.0.0.0",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"IE 11: Gecko is the last word", "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko",
     TBrowserType::brNetscape7, TClientClass::html40},

    // The old ones.
    {"IE 6", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", TBrowserType::brIE, TClientClass::html40},
    {"IE 10: two-digit version", "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0)",
     TBrowserType::brIE, TClientClass::html40},
    {"IE 5.5", "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", TBrowserType::brIE, TClientClass::html40},
    {"IE 4.01", "Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)", TBrowserType::brIE4, TClientClass::html32},
    {"Opera claiming MSIE 6.0", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; en) Opera 8.50",
     TBrowserType::brOpera, TClientClass::html40},
    {"Opera claiming Gecko", "Mozilla/5.0 (Windows NT 5.1; U; en; rv:1.8.1) Gecko/20061208 Firefox/2.0.0 Opera 9.50",
     TBrowserType::brOpera, TClientClass::html40},
    {"Netscape 6.2: Gecko before 20020823",
     "Mozilla/5.0 (Windows; U; Windows NT 5.0; en-US; rv:0.9.4) Gecko/20011128 Netscape6/6.2.1",
     TBrowserType::brNetscape6, TClientClass::html32},
    {"Gecko the day before", "Mozilla/5.0 (X11; U; Linux i686; rv:1.1) Gecko/20020822", TBrowserType::brNetscape6,
     TClientClass::html32},
    {"Netscape 7.0: Gecko 20020823",
     "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Gecko/20020823 Netscape/7.0",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"letters for the Gecko date", "Mozilla/5.0 (X11; U; Linux i686) Gecko/abcdefgh Galeon/1.2",
     TBrowserType::brNetscape7, TClientClass::html40},
    {"Gecko date too short", "Mozilla/5.0 (X11) Gecko/2001", TBrowserType::brNetscape7, TClientClass::html40},
    {"lower case throughout", "mozilla/5.0 (x11; u; linux i686) gecko/20011128", TBrowserType::brNetscape6,
     TClientClass::html32},
    {"Netscape 4.76", "Mozilla/4.76 [en] (Windows NT 5.0; U)", TBrowserType::brNetscape4, TClientClass::html32},
    {"Netscape 4.51", "Mozilla/4.51 [en] (X11; I; Linux 2.2.5 i686)", TBrowserType::brNetscape4,
     TClientClass::html32},
    {"Mozilla/4.0 is not Netscape 4", "Mozilla/4.08 [en] (WinNT; U)", TBrowserType::brOther, TClientClass::html32},
    {"3.02 anywhere beats MSIE", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1) Toolbar/3.02",
     TBrowserType::brOther, TClientClass::html32},
    {"3.02 anywhere beats Gecko", "Mozilla/5.0 (X11; rv:133.0) Gecko/20100101 Firefox/133.0 Ext/13.02",
     TBrowserType::brOther, TClientClass::html32},
    {"Mozilla/2", "Mozilla/2.02 (Win95; I)", TBrowserType::brOther, TClientClass::html32},
    {"robot", "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", TBrowserType::brOther,
     TClientClass::html32},
    {"command-line client", "curl/8.5.0", TBrowserType::brOther, TClientClass::html32},
    {"no User-Agent", "", TBrowserType::brOther, TClientClass::html32},
    {"WAP handset", "Nokia6230/2.0 (04.44) Profile/MIDP-2.0 Configuration/CLDC-1.1", TBrowserType::brWAP,
     TClientClass::wap},
    {"WAP gateway",
     "SAMSUNG-SGH-E250/1.0 Profile/MIDP-2.0 Configuration/CLDC-1.1 UP.Browser/6.2.3.3.c.1.101 (GUI) MMP/2.0",
     TBrowserType::brWAP, TClientClass::wap},
};

// Every row runs even after one fails, since the checks are EXPECTs; the trace adds the row's name
// to the failure.
TEST(BrowserClassifier, ClassifiesUserAgentsAndTheirClientClass) {
  // Default-constructed, which has to mean that all three settings are true: the html32 expected
  // for brNetscape4, brNetscape6 and brIE4 depends on it.
  const Browser32Behaviour application;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TBrowserType type = classifyBrowser(c.userAgent);
    // Comparing names instead of enum values makes a failure readable, and the std::string on one
    // side makes it a comparison of text, not of pointers.
    EXPECT_EQ(browserTypeName(type), std::string(browserTypeName(c.type)));
    // Takes the type just computed, not the row's expected one, so this checks the result of the
    // whole chain from string to class.
    EXPECT_EQ(clientClassOf(type, application), c.clientClass);
  }
}

// Each setting governs one old type. The rows turn off a single setting and leave the other two
// on, so a mix-up between the three fields would show as html32 where html40 is expected.
TEST(BrowserClassifier, OldBrowsersAreHtml40WhenNotClassedAs32) {
  struct Row {
    TBrowserType type;
    Browser32Behaviour behaviour;
  };
  // The position of the false matters, as the fields are filled in declaration order: the first
  // belongs to brNetscape4, the second to brNetscape6 and the third to brIE4. Reordering the
  // members of Browser32Behaviour would silently change what these rows test.
  const Row rows[] = {
      {TBrowserType::brNetscape4, {false, true, true}},
      {TBrowserType::brNetscape6, {true, false, true}},
      {TBrowserType::brIE4, {true, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(browserTypeName(row.type));
    EXPECT_EQ(clientClassOf(row.type, row.behaviour), TClientClass::html40);
    // The same type under the defaults gives html32, which shows that the one setting made the
    // difference.
    EXPECT_EQ(clientClassOf(row.type, Browser32Behaviour{}), TClientClass::html32);
  }
  // The others do not depend on the behaviour settings.
  const Browser32Behaviour none{false, false, false};
  // Turning the settings off does not lift an unknown browser to html40.
  EXPECT_EQ(clientClassOf(TBrowserType::brOther, none), TClientClass::html32);
  EXPECT_EQ(clientClassOf(TBrowserType::brWAP, none), TClientClass::wap);
  EXPECT_EQ(clientClassOf(TBrowserType::brIE, none), TClientClass::html40);
}

}  // namespace
}  // namespace multisoap
