#pragma once
// Binding a key or a gamepad button by pressing it: a binding's button in the overlay
// arms a capture, the App's event loop delivers the next key or button as text
// ("key:NAME", "pad:NAME", or empty for a cancel), and the next frame stores it in the
// draft settings or refuses it with a notice (finish_capture, overlay_state.h).
#include <SDL.h>

#include <string>

#include "common/types.h"

namespace mvale {

class OverlayState;

// What the event loop does with one event while a capture is armed.
struct CaptureDelivery {
  enum Kind : u8 {
    ignore,      // not an input a capture takes: dropped
    deliver,     // hand `text` to the armed capture
    not_unique,  // a key no name can bring back: the capture waits for another
  };
  Kind kind = ignore;
  std::string text;
};

inline constexpr const char* kUniqueKeyNotice = "Choose a key with a unique name. F1 opens settings.";

CaptureDelivery capture_delivery(const SDL_Event& event);

// The button of one binding: its caption is the binding (or "press a key..." while its
// capture waits); pressing it arms the capture for `kind` and `index`. With a hint, a
// button sized to its caption and the hint beside it.
bool binding_button(OverlayState& state, const char* id, const std::string& binding, u8 kind, s32 index,
                    const char* hint = nullptr);

}  // namespace mvale
