// The small stored settings of controls and pages that are one choice out of a few.
#pragma once

#include <map>
#include <string>

namespace multisoap {

// The mouse pointer over a control; crAuto leaves it to the browser.
enum class TCursor { crAuto, crDefault, crCrossHair, crHandPoint, crHelp, crMove, crText, crWait };

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// Every button is written as a plain push button: the page script alone submits the page.
enum class TButtonType { btButton, btSubmit, btReset };

// Which protocols a page may be served over; the page layer only holds it.
enum class TConnectionMode { cmAny, cmSecure, cmNonSecure };

// umAll: every submission is answered with the whole page.
enum class TUpdateMode { umAll, umPartial };

// Browser-side scripts by event name ("onclick" -> code). Held, never written into the page.
using TScriptEvents = std::map<std::string, std::string>;

// The CSS cursor value; empty for crAuto.
const char* cssCursor(TCursor cursor);
// The CSS text-align value: "left", "right" or "center".
const char* cssTextAlign(TAlignment alignment);

}  // namespace multisoap
