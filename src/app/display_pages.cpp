// The settings window's Display, Touch, Audio and Enhancements pages.
#include "app/settings_pages.h"

namespace mvale {

void display_page(OverlayState&) {}

void touch_page(OverlayState&) {}

void audio_page(OverlayState&) {}

void enhancements_page(OverlayState&) {}

}  // namespace mvale
