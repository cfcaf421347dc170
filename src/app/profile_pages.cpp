// The settings window's Profile, Saves and Advanced pages.
#include "app/settings_pages.h"

namespace mvale {

void profile_page(OverlayState&) {}

void saves_page(OverlayState&) {}

void advanced_page(OverlayState&) {}

}  // namespace mvale
