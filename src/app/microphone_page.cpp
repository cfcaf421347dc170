// The settings window's Microphone page.
#include "app/settings_pages.h"

namespace mvale {

void microphone_page(OverlayState&) {}

}  // namespace mvale
