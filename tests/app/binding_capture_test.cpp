/*
 * Sends key and pad button events through SDL's real queue and checks what capture_delivery makes
 * of each: a text to bind, an event to ignore, or a key refused because its name is not unique.
 * The fixture starts and stops SDL around each test and drains the queue into a list of results in
 * event order. The last test carries such a text on into an OverlayState and takes the changed
 * settings out again.
 */
#include "app/binding_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/overlay_state.h"
#include "virtual_pad.h"

namespace mvale {
namespace {

// SDL's own events, pushed into its queue or made by a virtual pad, as the event loop
// takes them.
class CaptureEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before SDL starts, so that face buttons are reported by their position and not by their
    // printed label on whichever pad is opened.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The pad has to be closed while SDL is still running. Tests that open none leave it null.
    if (pad != nullptr) SDL_GameControllerClose(pad);
    SDL_Quit();
  }

  // The deliveries of every pending key and pad button event, in order; `presses`
  // counts the pad's presses among them.
  std::vector<CaptureDelivery> deliveries(int* presses = nullptr) {
    SDL_PumpEvents();
    std::vector<CaptureDelivery> out;
    SDL_Event e;
    // Polling takes every event off the queue, and other types, such as a device's arrival, are
    // dropped. Callers can thus match results to the buttons and keys they sent.
    while (SDL_PollEvent(&e) != 0) {
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_CONTROLLERBUTTONDOWN ||
          e.type == SDL_CONTROLLERBUTTONUP)
        out.push_back(capture_delivery(e));
      if (presses != nullptr && e.type == SDL_CONTROLLERBUTTONDOWN) ++*presses;
    }
    return out;
  }

  static void push_key(SDL_Scancode key, bool down, u8 repeat = 0) {
    // Everything starts at zero and the key code stays so. A name can come from the scancode
    // alone.
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = key;
    // SDL returns 1 for a queued event, 0 for one that was filtered out and a negative number on
    // failure.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  // Kept in the fixture so that TearDown can close it even when an assertion ends the test early.
  SDL_GameController* pad = nullptr;
};

TEST_F(CaptureEvents, KeysAreNamedByTheirScancodesOnlyWhenTheNameIsUnique) {
  struct Case {
    SDL_Scancode key;
    bool down;
    u8 repeat;
    CaptureDelivery::Kind kind;
    // An empty text has two meanings, told apart by the kind: with deliver it is the cancel,
    // otherwise there is nothing to bind.
    const char* text;
  };
  const Case cases[] = {
      {SDL_SCANCODE_RETURN, true, 0, CaptureDelivery::deliver, "key:Return"},
      {SDL_SCANCODE_KP_ENTER, true, 0, CaptureDelivery::deliver, "key:Keypad Enter"},
      {SDL_SCANCODE_RSHIFT, true, 0, CaptureDelivery::deliver, "key:Right Shift"},
      {SDL_SCANCODE_V, true, 0, CaptureDelivery::deliver, "key:V"},
      {SDL_SCANCODE_V, false, 0, CaptureDelivery::ignore, ""},       // a release
      {SDL_SCANCODE_V, true, 1, CaptureDelivery::ignore, ""},        // a repeat
      {SDL_SCANCODE_ESCAPE, true, 0, CaptureDelivery::deliver, ""},  // the cancel
      {SDL_SCANCODE_ESCAPE, true, 1, CaptureDelivery::ignore, ""},
      {SDL_SCANCODE_F1, true, 0, CaptureDelivery::not_unique, ""},               // the overlay's own key
      {SDL_SCANCODE_RETURN2, true, 0, CaptureDelivery::not_unique, ""},          // "Return" names another key
      {static_cast<SDL_Scancode>(1), true, 0, CaptureDelivery::not_unique, ""},  // no name at all
  };
  for (const Case& c : cases) push_key(c.key, c.down, c.repeat);
  const std::vector<CaptureDelivery> got = deliveries();
  // One result per pushed event is needed before the two lists can be compared by index.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "scancode " << cases[i].key);
    EXPECT_EQ(got[i].kind, cases[i].kind);
    EXPECT_EQ(got[i].text, cases[i].text);
  }
}

TEST_F(CaptureEvents, PadButtonsAreNamedAndGuideIsIgnored) {
  ASSERT_GE(test::attach_virtual_pad(0x045E, 0x02EA, "Box Pad"), 0) << SDL_GetError();
  pad = SDL_GameControllerOpen(0);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  deliveries();  // the pad's arrival
  const SDL_GameControllerButton pressed[] = {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_GUIDE,
                                              SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_DPAD_UP};
  // Four presses and four releases go in, and three texts come out in the order of the presses. A
  // release that was delivered would show up as an extra text.
  for (const SDL_GameControllerButton b : pressed) {
    test::set_pad_button(pad, b, true);
    test::set_pad_button(pad, b, false);
  }
  int presses = 0;
  const std::vector<CaptureDelivery> got = deliveries(&presses);
  std::vector<std::string> texts;
  for (const CaptureDelivery& d : got)
    if (d.kind == CaptureDelivery::deliver) texts.push_back(d.text);
  EXPECT_EQ(presses, 4);  // Guide's press came, and was ignored
  EXPECT_EQ(texts, (std::vector<std::string>{"pad:b", "pad:leftshoulder", "pad:dpup"}));
}

// The App delivers, and the player closes the overlay before the next frame: the
// binding still reaches the App.
TEST_F(CaptureEvents, AKeyDeliveredJustBeforeTheOverlayClosesIsStillBound) {
  OverlayState state{Settings()};
  state.set_open(true);
  {
    // The capture is set up under the state's mutex, and the block releases it before the methods
    // below are called.
    const std::lock_guard lock(state.mutex);
    state.capturing = true;
    state.capture_kind = 1;
    state.capture_index = 6;  // Start
  }
  push_key(SDL_SCANCODE_SPACE, true);
  const std::vector<CaptureDelivery> got = deliveries();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].kind, CaptureDelivery::deliver);
  state.deliver_key(got[0].text);
  state.set_open(false);
  Settings applied;
  // The change is still waiting after the overlay has closed. It is stored under the button's name
  // as plain "Space", without the "key:" prefix.
  ASSERT_TRUE(state.take_changed_settings(applied));
  EXPECT_EQ(applied.buttons.keys, (std::map<std::string, std::string>{{"Start", "Space"}}));
  EXPECT_FALSE(state.capturing);
  EXPECT_EQ(state.capture_kind, 0);
}

}  // namespace
}  // namespace mvale
