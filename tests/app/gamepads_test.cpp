/*
 * Checks how gamepad input becomes DS buttons, cursor movement and held functions. Settings go
 * through load_pad_bindings into a Gamepads, and most tests then pass hand-built PadReading values
 * to the functions that interpret them, with no device open. The VirtualPads fixture runs the same
 * rules through SDL: pads are attached, opened and then polled by poll_gamepads, read_stick and
 * pad_function_held. There the pads have to be closed before SDL shuts down.
 */
#include "app/gamepads.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/failure.h"
#include "virtual_pad.h"

namespace mvale {
namespace {

// One bit for each DS button, so buttons held together are combined with OR: A and L give 1 | 512
// = 513.
constexpr u16 kA = 1, kB = 2, kSelect = 4, kStart = 8, kRight = 16, kLeft = 32, kUp = 64, kDown = 128, kR = 256,
              kL = 512, kX = 1024, kY = 2048;

// Goes through load_pad_bindings, as real settings do, so a bad button name in pad throws Failure
// here. No pad is opened.
Gamepads pads_with(const char* layout, std::map<std::string, std::string> pad = {}, bool left_stick = true) {
  Settings s;
  s.buttons.gamepad_layout = layout;
  s.buttons.pad = std::move(pad);
  s.buttons.left_stick_dpad = left_stick;
  Gamepads g;
  load_pad_bindings(g, s);
  return g;
}

// The type matters only to the "labels" layout, where it tells which letter is printed on a
// button.
PadReading pressing(std::initializer_list<SDL_GameControllerButton> buttons,
                    SDL_GameControllerType type = SDL_CONTROLLER_TYPE_XBOXONE) {
  PadReading r;
  for (auto b : buttons) r.buttons[b] = true;
  r.type = type;
  return r;
}

TEST(Gamepads, FaceButtonsByLayoutAndPadType) {
  struct Case {
    const char* layout;
    SDL_GameControllerType type;
    // The DS button expected from the pad button at each place. SDL's A, B, X and Y stand for
    // south, east, west and north, so on a Switch pad under "labels" SDL's A is the south button,
    // printed B, and gives kB.
    u16 south, east, west, north;
  };
  const Case cases[] = {
      // Positional: by place, whatever is printed.
      {"positional", SDL_CONTROLLER_TYPE_XBOXONE, kB, kA, kY, kX},
      {"positional", SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, kB, kA, kY, kX},
      {"positional", SDL_CONTROLLER_TYPE_PS4, kB, kA, kY, kX},
      // "Labels": the printed letter; shapes fall back to south A, east B, west X, north Y.
      {"labels", SDL_CONTROLLER_TYPE_XBOXONE, kA, kB, kX, kY},
      {"labels", SDL_CONTROLLER_TYPE_VIRTUAL, kA, kB, kX, kY},
      {"labels", SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, kB, kA, kY, kX},
      {"labels", SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, kB, kA, kY, kX},
      {"labels", SDL_CONTROLLER_TYPE_PS4, kA, kB, kX, kY},
      {"labels", SDL_CONTROLLER_TYPE_PS5, kA, kB, kX, kY},
      // Only the exact text "labels" reads labels.
      {"Labels", SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, kB, kA, kY, kX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layout << " type " << c.type);
    const Gamepads g = pads_with(c.layout);
    EXPECT_EQ(pad_ds_buttons(g, pressing({SDL_CONTROLLER_BUTTON_A}, c.type)), c.south);
    EXPECT_EQ(pad_ds_buttons(g, pressing({SDL_CONTROLLER_BUTTON_B}, c.type)), c.east);
    EXPECT_EQ(pad_ds_buttons(g, pressing({SDL_CONTROLLER_BUTTON_X}, c.type)), c.west);
    EXPECT_EQ(pad_ds_buttons(g, pressing({SDL_CONTROLLER_BUTTON_Y}, c.type)), c.north);
  }
}

// The guide button, the stick presses and misc1 have no default DS button and must give 0.
TEST(Gamepads, TheOtherDefaultButtons) {
  const Gamepads g = pads_with("positional");
  const std::pair<SDL_GameControllerButton, u16> rows[] = {
      {SDL_CONTROLLER_BUTTON_BACK, kSelect},    {SDL_CONTROLLER_BUTTON_START, kStart},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kL}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kR},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, kUp},     {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kLeft}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kRight},
      {SDL_CONTROLLER_BUTTON_GUIDE, 0},         {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0},    {SDL_CONTROLLER_BUTTON_MISC1, 0},
  };
  for (const auto& [button, ds] : rows) EXPECT_EQ(pad_ds_buttons(g, pressing({button})), ds) << button;
}

TEST(Gamepads, AnExplicitBindingTakesItsButtonFromTheDefaults) {
  // A on the left shoulder: no face button gives A any more, south still gives B.
  const Gamepads g = pads_with("labels", {{"A", "leftshoulder"}, {"Lid", "a"}});
  ASSERT_EQ(g.bindings.size(), 1u);  // entries under other keys are passed over
  // On this pad type the labels layout would give A for south. The binding removes that default,
  // so the button now gives nothing; the "Lid" entry naming "a" adds nothing either.
  EXPECT_EQ(pad_ds_buttons(g, pressing({SDL_CONTROLLER_BUTTON_A})), 0);
  // Only A's own defaults are withdrawn. The left shoulder keeps its default L and gains A, so one
  // press gives both.
  EXPECT_EQ(pad_ds_buttons(g, pressing({SDL_CONTROLLER_BUTTON_LEFTSHOULDER})), kA | kL);
  const Gamepads p = pads_with("positional", {{"A", "leftshoulder"}});
  EXPECT_EQ(pad_ds_buttons(p, pressing({SDL_CONTROLLER_BUTTON_A})), kB);
  EXPECT_EQ(pad_ds_buttons(p, pressing({SDL_CONTROLLER_BUTTON_B})), 0);
  // Two pad buttons on one DS button, either presses it.
  const Gamepads two = pads_with("positional", {{"Start", "misc1, paddle2"}});
  // The space after the comma is not part of the name. The own binding also replaces the default,
  // so the pad's Start button gives nothing below.
  EXPECT_EQ(pad_ds_buttons(two, pressing({SDL_CONTROLLER_BUTTON_PADDLE2})), kStart);
  EXPECT_EQ(pad_ds_buttons(two, pressing({SDL_CONTROLLER_BUTTON_START})), 0);
}

// Two limits apply in turn: the stick's magnitude must pass about 0.5, then an axis presses its
// side beyond 0.4. For (0.5, 0.3) the magnitude is 0.58 and only x passes 0.4, giving Right. For
// (0.45, 0.2) x passes 0.4 but the magnitude of 0.49 fails, giving nothing. Positive y is down.
TEST(Gamepads, LeftStickAsTheDpad) {
  struct Case {
    float x, y;
    u16 ds;
  };
  const Case cases[] = {
      {0.5f, 0.3f, kRight},  // magnitude 0.58
      {0.45f, 0.2f, 0},      // magnitude 0.49
      {-0.6f, 0, kLeft},    {0, -0.6f, kUp},     {0, 0.6f, kDown}, {0.5f, 0.5f, kRight | kDown},
      {0.56f, 0, kRight},   {0.3f, 0.5f, kDown},  // x within 0.4 presses no side
  };
  // The second round binds Right to another button. That takes away the D-pad default but must not
  // take Right from the stick.
  for (bool bound : {false, true}) {
    const Gamepads g = bound ? pads_with("positional", {{"Right", "misc1"}}) : pads_with("positional");
    for (const Case& c : cases) {
      PadReading r;
      r.axes[SDL_CONTROLLER_AXIS_LEFTX] = static_cast<s16>(c.x * 32767);
      r.axes[SDL_CONTROLLER_AXIS_LEFTY] = static_cast<s16>(c.y * 32767);
      EXPECT_EQ(pad_ds_buttons(g, r), c.ds) << c.x << "," << c.y << (bound ? " with Right bound" : "");
    }
  }
  PadReading r;
  r.axes[SDL_CONTROLLER_AXIS_LEFTX] = 32767;
  EXPECT_EQ(pad_ds_buttons(pads_with("positional", {}, false), r), 0);
}

// The stick comes whole from the pad that pushes it furthest, never x from one pad and y from
// another, while the trigger is combined over the pads. A trigger counts only above 16000: 16001
// presses, 16000 does not.
TEST(Gamepads, StrongestStickAndTriggers) {
  auto pad = [](float rx, float ry, s16 left_trigger = 0, s16 right_trigger = 0) {
    PadReading r;
    r.axes[SDL_CONTROLLER_AXIS_RIGHTX] = static_cast<s16>(rx * 32767);
    r.axes[SDL_CONTROLLER_AXIS_RIGHTY] = static_cast<s16>(ry * 32767);
    r.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = left_trigger;
    r.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = right_trigger;
    return r;
  };
  struct Case {
    std::vector<PadReading> pads;
    float x, y;
    bool trigger;
  };
  const Case cases[] = {
      {{}, 0, 0, false},
      {{pad(0.5f, 0), pad(-0.7f, 0)}, -0.7f, 0, false},
      {{pad(0, 0.6f), pad(0.6f, 0)}, 0, 0.6f, false},  // a tie keeps the earlier pad
      {{pad(0.1f, 0, 16001)}, 0.1f, 0, true},
      {{pad(0, 0, 16000)}, 0, 0, false},
      {{pad(0.9f, 0), pad(0, 0, 0, 30000)}, 0.9f, 0, true},  // any pad's trigger
  };
  for (const Case& c : cases) {
    // The outputs start at values no case expects from an empty list, so a call that returned
    // without writing them would fail.
    float x = 9, y = 9;
    bool trigger = true;
    strongest_stick(c.pads, x, y, trigger);
    EXPECT_NEAR(x, c.x, 1e-4);
    EXPECT_NEAR(y, c.y, 1e-4);
    EXPECT_EQ(trigger, c.trigger);
  }
}

// The second argument is only the setting's name for the error message. Empty text means no
// buttons, and one unknown name refuses the whole list, even after a valid one such as misc1.
TEST(Gamepads, PadButtonNamesAndTheirRefusal) {
  EXPECT_EQ(parse_pad_button("", "lid_pad"), std::vector<s32>{});
  EXPECT_EQ(parse_pad_button("a, dpup,paddle4", "A"),
            (std::vector<s32>{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_PADDLE4}));
  EXPECT_EQ(parse_pad_button("rightstick", "blow_pad"), std::vector<s32>{SDL_CONTROLLER_BUTTON_RIGHTSTICK});
  try {
    parse_pad_button("misc1,cross", "push_to_talk_pad");
    FAIL() << "an unknown pad button parsed";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "the gamepad button 'cross' (push_to_talk_pad) is not a name SDL knows (settings.json, buttons: a, b, "
                 "x, y for south, east, west, north; back, start, leftshoulder, rightshoulder, leftstick, rightstick, "
                 "dpup, dpdown, dpleft, dpright, misc1, paddle1-4)");
  }
  Settings s;
  s.buttons.pad["B"] = "label B";  // the labels preset's display text is no SDL name
  Gamepads g;
  EXPECT_THROW(load_pad_bindings(g, s), Failure);
}

TEST(Gamepads, PadFunctionsAndNames) {
  Settings s;
  s.buttons.lid_pad = "guide";
  s.buttons.blow_pad = "leftstick,rightstick";
  Gamepads g;
  load_pad_bindings(g, s);
  // The first pad holds nothing and the second holds one of blow's two buttons. That is enough:
  // one listed button on one pad holds the function.
  const std::vector<PadReading> held = {pressing({}), pressing({SDL_CONTROLLER_BUTTON_RIGHTSTICK})};
  EXPECT_TRUE(function_held(g.blow_buttons, held));
  EXPECT_FALSE(function_held(g.lid_buttons, held));
  EXPECT_FALSE(function_held(g.push_to_talk_buttons, held));
  EXPECT_FALSE(g.pad_function_held(kPadBlow));  // no pad is open

  // The right stick's press is latched for the cursor and still counts as a button.
  EXPECT_FALSE(g.on_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true));
  EXPECT_TRUE(g.on_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, false));
  EXPECT_TRUE(g.on_button(SDL_CONTROLLER_BUTTON_A, true));
  EXPECT_TRUE(g.take_stick_click());
  // Taking the click clears the latch, so one press is delivered once.
  EXPECT_FALSE(g.take_stick_click());

  EXPECT_EQ(pad_names({}), "none");
  // SDL can give a null name for a pad; the list then says "a gamepad" in its place.
  EXPECT_EQ(pad_names({nullptr, "Pad Two"}), "a gamepad, Pad Two");
  EXPECT_EQ(g.names(), "none");
}

// Virtual pads under SDL's dummy video driver: SDL gives each the type of the real pad whose
// vendor and product it carries.
class VirtualPads : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this hint at "0" SDL reports buttons by place. Otherwise it would swap A with B and X
    // with Y on Nintendo pads, and the layouts would be applied to buttons already swapped.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The open handles belong to SDL, so they have to be closed before SDL_Quit ends the subsystem
    // that owns them.
    pads.close_all();
    SDL_Quit();
  }

  int attach(u16 vendor, u16 product, const char* name) {
    const int index = test::attach_virtual_pad(vendor, product, name);
    // An ASSERT macro returns without a value and would not compile in a function returning int,
    // so a failure is recorded and the negative index is passed on.
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
  }
  // The number is the position in the list of open pads, not SDL's device index; at() throws if no
  // such pad is open.
  void set(std::size_t pad, SDL_GameControllerButton b, bool down) {
    test::set_pad_button(pads.pads.at(pad).handle, b, down);
  }
  void set_axis(std::size_t pad, SDL_GameControllerAxis a, s16 value) {
    test::set_pad_axis(pads.pads.at(pad).handle, a, value);
  }

  Gamepads pads;
};

TEST_F(VirtualPads, TypesAddedEventsAndOneOpenPerPad) {
  struct Pad {
    u16 vendor, product;
    SDL_GameControllerType type;
  };
  const Pad kinds[] = {{0x054C, 0x05C4, SDL_CONTROLLER_TYPE_PS4},
                       {0x057E, 0x2009, SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO},
                       {0x045E, 0x02EA, SDL_CONTROLLER_TYPE_XBOXONE},
                       {0, 0, SDL_CONTROLLER_TYPE_VIRTUAL}};
  for (const Pad& p : kinds) attach(p.vendor, p.product, "Test Pad");
  SDL_PumpEvents();
  SDL_Event e;
  int added = 0;
  while (SDL_PollEvent(&e) != 0) {
    if (e.type != SDL_CONTROLLERDEVICEADDED) continue;
    added++;
    // In an added event, which is a device index, the value open takes. Closing below goes by the
    // instance id instead, which stays with a pad while device indexes shift.
    pads.open(e.cdevice.which);
  }
  EXPECT_EQ(added, 4);
  pads.open_all();  // the pads open already are not opened again
  ASSERT_EQ(pads.pads.size(), 4u);
  for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(SDL_GameControllerGetType(pads.pads[i].handle), kinds[i].type) << i;
  EXPECT_EQ(pads.names(), "Test Pad, Test Pad, Test Pad, Test Pad");

  pads.close(pads.pads[1].instance);
  ASSERT_EQ(pads.pads.size(), 3u);
  // The remaining pads keep their order, so the pad that was third is now at index 1.
  EXPECT_EQ(SDL_GameControllerGetType(pads.pads[1].handle), SDL_CONTROLLER_TYPE_XBOXONE);
}

TEST_F(VirtualPads, ButtonsSticksAndTriggersReadThroughSdl) {
  Settings s;
  s.buttons.gamepad_layout = "labels";
  s.buttons.push_to_talk_pad = "leftshoulder";
  load_pad_bindings(pads, s);
  attach(0x057E, 0x2009, "Switch Pad");
  attach(0x045E, 0x02EA, "Box Pad");
  pads.open_all();
  ASSERT_EQ(pads.pads.size(), 2u);
  // SDL maps a trigger's raw range of -32768..32767 onto 0..32767, so a raw 0 reads as about half
  // pressed, already above 16000. The triggers must be put at rest before a reading can count as
  // released.
  for (const Gamepads::Pad& p : pads.pads) test::rest_pad_triggers(p.handle);

  set(0, SDL_CONTROLLER_BUTTON_A, true);  // south on the Switch pad is labelled B
  set(1, SDL_CONTROLLER_BUTTON_B, true);  // east on the other is labelled B too
  // Different places on the two pads give the same DS button, and the pads' results are combined
  // with OR, so the bit is set once.
  EXPECT_EQ(poll_gamepads(pads), kB);
  set(1, SDL_CONTROLLER_BUTTON_B, false);
  set(1, SDL_CONTROLLER_BUTTON_Y, true);
  EXPECT_EQ(poll_gamepads(pads), kB | kY);
  EXPECT_FALSE(pads.pad_function_held(kPadPushToTalk));
  set(1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  EXPECT_TRUE(pads.pad_function_held(kPadPushToTalk));

  // Triggers read rescaled to 0..32767: find raw values on both sides of the threshold.
  set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
  const s16 read = SDL_GameControllerGetAxis(pads.pads[0].handle, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  EXPECT_GT(read, 20000);
  float x = 0, y = 0;
  bool trigger = false;
  pads.read_stick(x, y, trigger);
  EXPECT_TRUE(trigger);
  // The scan keeps the highest raw value that still reads 16000 or less and stops at the first
  // that reads more. The threshold falls near raw -768, inside the scanned range, and below + 1 is
  // then the smallest value that presses the trigger.
  s16 below = -32768;
  for (int raw = -2000; raw < 2000; raw++) {
    set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, static_cast<s16>(raw));
    if (SDL_GameControllerGetAxis(pads.pads[0].handle, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16000) break;
    below = static_cast<s16>(raw);
  }
  set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, below);
  EXPECT_LE(SDL_GameControllerGetAxis(pads.pads[0].handle, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 16000);
  pads.read_stick(x, y, trigger);
  EXPECT_FALSE(trigger);
  set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, static_cast<s16>(below + 1));
  pads.read_stick(x, y, trigger);
  EXPECT_TRUE(trigger);

  // The first pad is pushed to x = 0.5 and the second to y = -22937 / 32767 = -0.7. The second is
  // stronger, so x must come out as its 0, not as the first pad's 0.5.
  set_axis(0, SDL_CONTROLLER_AXIS_RIGHTX, 16384);
  set_axis(1, SDL_CONTROLLER_AXIS_RIGHTY, -22937);
  pads.read_stick(x, y, trigger);
  EXPECT_FLOAT_EQ(x, 0);
  EXPECT_NEAR(y, -0.7f, 1e-4);
}

}  // namespace
}  // namespace mvale
