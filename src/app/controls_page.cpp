// The settings window's Controls page.
#include "app/settings_pages.h"

namespace mvale {

void controls_page(OverlayState&) {}

}  // namespace mvale
