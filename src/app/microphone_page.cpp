// The settings window's Microphone page: the host microphone that the game hears, its
// meter, gain and gate, the push-to-talk and blow keys, and the voice clips.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <format>
#include <optional>
#include <string>

#include "app/binding_capture.h"
#include "app/page_controls.h"
#include "app/settings_pages.h"
#include "host_ui/imgui/overlay_ui.h"

namespace mvale {
namespace {

constexpr u32 kMeterGreen = 0x59BA41;
// Peaks past this share of the bar are what the game takes for blowing.
constexpr float kBlowMarker = 0.732421875f;

// Draws the bar from the clamped level, while the decibel text also looks at the raw one. The text
// gives decibels while the microphone is open, otherwise the key to hold or "Closed".
void level_meter(const OverlayState& state) {
  const OverlayStatus& status = state.status;
  const float raw = status.mic_level;
  const float level = std::clamp(raw, 0.0f, 1.0f);
  float decibels = 0.0f;
  // Zero, near-zero and negative levels read as -100 dB, which keeps log10 away from zero. A level
  // of 0.5 gives 20 * log10(0.5), shown as "-6 dB"; a raw level above 1 stays at 0 dB.
  if (raw < 0.0f || level <= 1e-5f)
    decibels = -100.0f;
  else if (raw <= 1.0f)
    decibels = 20.0f * std::log10(level);
  std::string text;
  if (status.mic_open)
    text = std::format("{:.0f} dB", decibels);
  else if (status.mic_waiting_for_key)
    text = std::format("Hold {} to talk", state.draft.microphone.push_to_talk_key);
  else
    text = "Closed";

  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, rgb_vec(level >= 0.99f ? kWarningTextColour : kMeterGreen));
  ImGui::ProgressBar(level, ImVec2(ImGui::CalcItemWidth(), 0.0f), text.c_str());
  ImGui::PopStyleColor();
  // ImGui reports the rectangle of the last item submitted, so both corners are read before
  // anything else is drawn.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  report_ui_item("level meter", min, max);

  const float height = max.y - min.y;
  // The marker sits at a fixed share of the bar's width: on a bar from x = 10 to x = 210 it is at
  // about 156.5.
  const float x = min.x + kBlowMarker * (max.x - min.x);
  const float half = 0.22f * height;
  ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(x - half, min.y), ImVec2(x + half, min.y),
                                                ImVec2(x, min.y + 0.22f * height), rgb(kAccentColour));
  help_marker("To blow in the game, blow until the peaks pass the orange marker.");
}

void clip_table(OverlayState& state) {
  std::map<std::string, std::string>& clips = state.draft.microphone.clips;
  if (clips.empty()) return;
  // The key is copied and the erase waits until the loop is over, because erasing the current
  // entry would invalidate the iterator that the loop still has to advance.
  std::optional<std::string> removed;
  if (ImGui::BeginTable("clips", 3, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchSame)) {
    for (const auto& [key, file] : clips) {
      // Each row's button has the same label, so the clip's key, unique in the map, tells them
      // apart for ImGui.
      ImGui::PushID(key.c_str());
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(key.c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(file.c_str());
      ImGui::TableNextColumn();
      if (ImGui::SmallButton("Remove")) removed = key;
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (removed) {
    clips.erase(*removed);
    state.draft_changed = true;
  }
}

// Binds the chosen file to state.clip_key, the key captured by the page's "Clip key" button. With
// no clip files there is nothing to choose and nothing is drawn.
void clip_file_and_bind(OverlayState& state) {
  const std::vector<std::string>& files = state.status.clip_files;
  if (files.empty()) return;
  // The file list can shrink between frames: index 4 with three files left becomes 2. The empty
  // check above keeps the upper bound from being -1.
  state.clip_file_index = std::clamp(state.clip_file_index, 0, static_cast<s32>(files.size()) - 1);
  ImGui::SetNextItemWidth(14.0f * ImGui::GetFontSize());
  choice_combo("##clipfile", state.clip_file_index, files);
  ImGui::SameLine();
  if (ImGui::Button("Bind")) {
    // Assigning through the map replaces a clip already bound to this key.
    state.draft.microphone.clips[state.clip_key] = files[static_cast<size_t>(state.clip_file_index)];
    state.draft_changed = true;
  }
}

// Queues a start or stop request for the App, which does the recording; the button changes over
// when mic_recording_clip in the status does.
void record_button(OverlayState& state) {
  if (state.status.mic_recording_clip) {
    // One identity while the seconds count up.
    const std::string label = std::format("Stop and save ({:.1f} s)###stop_recording", state.status.clip_seconds);
    if (ImGui::Button(label.c_str())) queue_overlay_action(state, kStopClip, state.clip_key);
  } else {
    const std::string label = std::format("Record clip for {}", state.clip_key);
    if (ImGui::Button(label.c_str())) queue_overlay_action(state, kRecordClip, state.clip_key);
  }
}

}  // namespace

// The controls edit the draft in place through `mic`. The caller holds the state's mutex for the
// whole frame.
void microphone_page(OverlayState& state) {
  MicrophoneSettings& mic = state.draft.microphone;

  section_heading("Input");
  edit_checkbox(state, "Microphone", mic.enabled);
  help_marker("When off, the game hears silence. The blow key and clip keys still work.");
  if (device_combo(mic.device, state.status.recording_devices)) state.draft_changed = true;
  level_meter(state);
  edit_slider(state, "Gain", mic.gain, 0.1f, 16.0f, "%.2fx", ImGuiSliderFlags_Logarithmic);
  // An exact comparison, so the hint goes away once the slider is back at the very gain held in
  // gain_at_open.
  if (mic.gain != state.gain_at_open)
    ImGui::TextColored(rgb_vec(kAmberTextColour), "Commands are learned at the gain they were taught with.");
  // At zero the format has no conversion in it, so the slider shows the word "Off" in place of a
  // number.
  edit_slider(state, "Noise gate", mic.gate, 0.0f, 0.2f, mic.gate <= 0.0f ? "Off" : "%.3f");
  help_marker("Quieter sounds read as silence. Try 0.02 in a noisy room.");

  section_heading("Keys");
  edit_checkbox(state, "Push-to-talk", mic.push_to_talk);
  // The two numbers are the capture kind and index that finish_capture switches on: 3, 2 writes
  // push_to_talk_key and 3, 1 writes blow_key. Change them together with that switch.
  binding_button(state, "ptt_key", mic.push_to_talk_key, 3, 2, "Push-to-talk key");
  binding_button(state, "blow_key", mic.blow_key, 3, 1, "Blow key");
  edit_slider(state, "Blow strength", mic.blow_level, 0.25f, 1.0f, "%.2f");

  section_heading("Voice clips");
  clip_table(state);
  // Kind 5 stores the key in state.clip_key, outside the draft, so choosing a key changes no
  // setting until "Bind" is pressed.
  binding_button(state, "clip_key", state.clip_key, 5, 0, "Clip key");
  help_marker("A clip is a WAV file in data/user/mic. Its key plays it into the microphone.");
  clip_file_and_bind(state);
  record_button(state);

  if (restore_defaults_button()) {
    // Every microphone setting but the clips, which are the player's own recordings.
    MicrophoneSettings defaults;
    // The clips are moved out before `mic` is overwritten; in the other order they would be lost.
    defaults.clips = std::move(mic.clips);
    mic = std::move(defaults);
    state.draft_changed = true;
  }
}

}  // namespace mvale
