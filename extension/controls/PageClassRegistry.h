// The registered main page class: sessions create their first page from it.
#pragma once

#include <functional>
#include <memory>

#include "extension/controls/AppForm.h"

namespace multisoap {

using PageFactory = std::function<std::unique_ptr<TAppForm>()>;

void registerMainPageClass(PageFactory factory);
bool mainPageClassRegistered();
// A new instance of the main page class; throws Exception when none is registered.
std::unique_ptr<TAppForm> createMainPage();
// Drops the registration (unload).
void unregisterMainPageClass();

}  // namespace multisoap
