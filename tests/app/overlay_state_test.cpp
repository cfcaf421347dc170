/*
 * Plays both sides of OverlayState in one thread: the App, which sends settings, notices and keys,
 * and the overlay's window, which edits a draft. What the App sends waits until a frame takes it
 * in; an edit marked as changed goes back at the end of that frame and is fetched with
 * take_changed_settings. A key capture is armed first, given its key by deliver_key, and finished
 * by the next frame or by closing the overlay. The helpers below hold the state's mutex for their
 * whole step, and the tests call the App's side without holding it.
 */
#include "app/overlay_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvale {
namespace {

// One frame of the window as far as the state goes: what the App sent comes in, a page
// may edit the draft, and the change goes back.
void frame(OverlayState& state, void (*edit)(OverlayState&) = nullptr) {
  std::lock_guard lock(state.mutex);
  // Incoming settings are taken before the edit; the other way round they would overwrite what the
  // player just changed.
  state.take_incoming();
  if (edit != nullptr) edit(state);
  state.hand_back_draft();
}

// Arms a capture as a page would. The kind says what is bound and the index which entry of it:
// kind 1 with index 0 is the key of button A, kind 3 with index 2 the push-to-talk key. Kinds 2
// and 4 expect a gamepad button, and kind 5 is the clip key.
void arm(OverlayState& state, u8 kind, s32 index) {
  std::lock_guard lock(state.mutex);
  state.capturing = true;
  state.capture_kind = kind;
  state.capture_index = index;
}

TEST(OverlayState, StartsWithTheGamesSettingsAndNothingPending) {
  Settings started;
  started.audio.volume = 0.25f;
  OverlayState state(started);
  EXPECT_EQ(state.draft, started);
  EXPECT_EQ(state.started_settings, started);
  // The settings the state starts with go to the draft and are not queued as incoming, which still
  // holds the defaults.
  EXPECT_EQ(state.incoming_settings, Settings());
  EXPECT_EQ(state.page, 0);
  EXPECT_EQ(state.footer_rows, 1);
  EXPECT_EQ(state.clip_key, "1");
  // -1 means that no page is asked for, as 0 is a page.
  EXPECT_EQ(state.requested_page.load(), -1);
  Settings out;
  EXPECT_FALSE(state.take_changed_settings(out));
  EXPECT_TRUE(state.take_actions().empty());
}

TEST(OverlayState, ThePlayersChangeWinsOverSettingsTheAppSendsMeanwhile) {
  OverlayState state{Settings()};
  state.set_open(true);
  // The player moves the volume in the frame in which the App sends its settings.
  Settings from_app;
  // The volume is changed by both sides and the gap by the App alone, so the result shows whose
  // value won and whether the other one got through.
  from_app.audio.volume = 0.5f;
  from_app.layout.gap = 4;
  state.load_settings(from_app);
  frame(state, [](OverlayState& s) {
    s.draft.audio.volume = 0.1f;
    s.draft_changed = true;
  });
  // The App's settings came in before the edit, which the App receives whole.
  Settings taken;
  ASSERT_TRUE(state.take_changed_settings(taken));
  EXPECT_FLOAT_EQ(taken.audio.volume, 0.1f);
  EXPECT_EQ(taken.layout.gap, 4);
  // A change is handed out once; a second take finds nothing.
  EXPECT_FALSE(state.take_changed_settings(taken));

  // A change on its way back holds the App's next settings off until it is taken.
  frame(state, [](OverlayState& s) {
    s.draft.layout.gap = 8;
    s.draft_changed = true;
  });
  Settings applied = from_app;
  applied.layout.gap = 2;
  state.load_settings(applied);
  frame(state);
  // The App's gap of 2 is still waiting: taking it in now would drop the 8 that the App has not
  // fetched yet.
  EXPECT_EQ(state.draft.layout.gap, 8);
  ASSERT_TRUE(state.take_changed_settings(taken));
  EXPECT_EQ(taken.layout.gap, 8);
  frame(state);
  // Held off, not lost: once the change was taken, the next frame lets the waiting settings in.
  EXPECT_EQ(state.draft.layout.gap, 2);
}

TEST(OverlayState, TakeActionsKeepsTheOrderAndEmptiesTheQueue) {
  OverlayState state{Settings()};
  {
    // Queueing happens under the lock, as from a page within a frame. The block releases it before
    // the actions are taken.
    std::lock_guard lock(state.mutex);
    queue_overlay_action(state, kCaptureFrame);
    queue_overlay_action(state, kRecordClip, "K");
    queue_overlay_action(state, kQuitGame);
  }
  const std::vector<OverlayAction> expected = {{kCaptureFrame, ""}, {kRecordClip, "K"}, {kQuitGame, ""}};
  EXPECT_EQ(state.take_actions(), expected);
  EXPECT_TRUE(state.take_actions().empty());
}

TEST(OverlayState, NoticesWaitForTheNextFrameAndOpeningClearsTheShownOne) {
  OverlayState state{Settings()};
  state.show_notice("first", false);
  // No frame runs between the two calls, so this notice replaces the first before it was ever
  // shown.
  state.show_notice("Taking a frame capture...", true);  // only the latest survives
  frame(state);
  EXPECT_EQ(state.notice, "Taking a frame capture...");
  EXPECT_TRUE(state.notice_warning);
  EXPECT_TRUE(state.incoming_notice.empty());
  frame(state);  // nothing new: the shown one stays
  EXPECT_EQ(state.notice, "Taking a frame capture...");
  state.set_open(true);
  EXPECT_TRUE(state.notice.empty());
}

TEST(OverlayState, DeliverKeyNeedsAnOpenOverlayAndAnArmedCapture) {
  OverlayState state{Settings()};
  // Armed while the overlay is closed, to show that an armed capture alone is not enough.
  arm(state, 1, 0);
  state.deliver_key("key:K");  // closed
  EXPECT_FALSE(state.key_delivered);
  state.set_open(true);
  state.capturing = false;
  state.deliver_key("key:K");  // nothing armed
  EXPECT_FALSE(state.key_delivered);
  arm(state, 1, 0);
  state.deliver_key("key:K");
  EXPECT_TRUE(state.key_delivered);
  EXPECT_FALSE(state.capturing);
  // Delivery only parks the key. The kind and index have to stay until the frame that stores it,
  // which then resets them.
  EXPECT_EQ(state.capture_kind, 1);  // kept for the next frame
  frame(state);
  // The key: prefix tells a key from a gamepad button and is not part of the stored name.
  EXPECT_EQ(state.draft.buttons.keys.at("A"), "K");
  EXPECT_EQ(state.capture_kind, 0);
  Settings taken;
  ASSERT_TRUE(state.take_changed_settings(taken));
  EXPECT_EQ(taken.buttons.keys.at("A"), "K");
}

TEST(OverlayState, ClosingRightAfterADeliveredKeyStillBindsItAndHandsItBack) {
  OverlayState state{Settings()};
  state.set_open(true);
  arm(state, 3, 2);
  state.deliver_key("key:N");
  state.close_requested.store(true);
  // No frame follows a close, so set_open(false) has to finish the capture and hand back the draft
  // itself; otherwise the key would be lost.
  state.set_open(false);
  EXPECT_FALSE(state.close_requested.load());
  EXPECT_FALSE(state.key_delivered);
  EXPECT_EQ(state.draft.microphone.push_to_talk_key, "N");
  Settings taken;
  ASSERT_TRUE(state.take_changed_settings(taken));
  EXPECT_EQ(taken.microphone.push_to_talk_key, "N");
  EXPECT_FALSE(state.draft_changed);
}

TEST(OverlayState, ClosingDisarmsAnArmedCapture) {
  OverlayState state{Settings()};
  state.set_open(true);
  arm(state, 2, 4);
  state.set_open(false);
  EXPECT_FALSE(state.capturing);
  EXPECT_EQ(state.capture_kind, 0);
  EXPECT_EQ(state.capture_index, 0);
  Settings taken;
  // No key was delivered, so closing must not report a change.
  EXPECT_FALSE(state.take_changed_settings(taken));
}

// One capture and its outcome. The text carries its device prefix, and an empty notice means that
// none is shown.
struct CaptureCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  u8 kind;
  s32 index;
  std::string text;
  bool changed;
  const char* notice;
};

class FinishCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(FinishCapture, StoresTheNameOrLeavesTheDraftAlone) {
  const CaptureCase& c = GetParam();
  OverlayState state{Settings()};
  state.capture_kind = c.kind;
  state.capture_index = c.index;
  const Settings before = state.draft;
  finish_capture(state, c.text);
  EXPECT_EQ(state.capture_kind, 0);
  EXPECT_EQ(state.capture_index, 0);
  EXPECT_EQ(state.draft_changed, c.changed);
  // Compares the draft itself as well, so that the flag can neither miss a change nor claim one
  // that did not happen.
  EXPECT_EQ(state.draft != before, c.changed);
  EXPECT_EQ(state.notice, c.notice);
  EXPECT_EQ(state.notice_warning, *c.notice != '\0');
}

// The rejected cases are of two sorts. An empty text, a bare or unknown prefix and a kind with no
// setting behind it end the capture silently; a name from the wrong device also leaves the binding
// alone but tells the player so.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FinishCapture,
    testing::Values(CaptureCase{"KeyOfStart", 1, 6, "key:Space", true, ""},
                    CaptureCase{"PadOfRight", 2, 11, "pad:dpright", true, ""},
                    CaptureCase{"LidKey", 3, 0, "key:L", true, ""}, CaptureCase{"BlowPad", 4, 1, "pad:x", true, ""},
                    CaptureCase{"Cancel", 1, 0, "", false, ""}, CaptureCase{"BarePrefix", 1, 0, "key:", false, ""},
                    CaptureCase{"NoPrefix", 1, 0, "mouse:1", false, ""},
                    CaptureCase{"PadForAKey", 1, 0, "pad:a", false, "That was not a key: the binding is unchanged."},
                    CaptureCase{"KeyForAPad", 4, 2, "key:V", false,
                                "That was not a gamepad button: the binding is unchanged."},
                    CaptureCase{"NoKind", 0, 0, "key:V", false, ""}, CaptureCase{"KindSix", 6, 0, "key:V", false, ""},
                    CaptureCase{"ClipKeyIsNoSetting", 5, 0, "key:K", false, ""}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

TEST(OverlayState, BindingStartReplacesItsListOfKeys) {
  OverlayState state{Settings()};
  // One button may have several keys, separated by commas. A capture replaces the whole list
  // instead of adding to it.
  state.draft.buttons.keys["Start"] = "Return,Keypad Enter";
  state.capture_kind = 1;
  state.capture_index = 6;  // the Start row
  finish_capture(state, "key:Space");
  EXPECT_EQ(state.draft.buttons.keys.at("Start"), "Space");
  // The clip key is the overlay's own.
  state.capture_kind = 5;
  // Kind 5 stores its key in the state and not in the draft, which is why the same kind counts as
  // no change in the cases above.
  finish_capture(state, "key:K");
  EXPECT_EQ(state.clip_key, "K");
}

}  // namespace
}  // namespace mvale
