/*
 * Builds and reads the two parts that follow the program: a cabinet made with libgcab and a
 * fixed-size trailer that locates it and carries its hash. When packing, the cabinet comes first,
 * because the trailer records its size and digest. When unpacking, the caller decodes the trailer,
 * reads and hashes the cabinet, and then hands its bytes to the unpack. That runs over the members
 * twice through one callback and one shared state: first to check the names, then to check again
 * and write.
 */
#include "launcher/payload.h"

#include <libgcab.h>

#include <cstring>
#include <format>
#include <memory>

#include "common/failure.h"

namespace mvale::launcher {
namespace {

// Gives back one reference. unique_ptr does not call it for a null pointer, so a GPtr may hold
// null.
template <typename T>
struct GObjectFree {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectFree<T>>;

// Lowest byte first, whatever the host's byte order: 0x0102 becomes 02 01 and six zero bytes.
// get_u64 starts at the highest byte and shifts down to undo this.
void put_u64(Bytes& out, u64 value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
}
u64 get_u64(const u8* in) {
  u64 value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

// Takes over the error: the message is copied before the error is freed, so the caller must not
// use the pointer again.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Shared by both passes of unpack_cabinet. A non-empty `refused` also serves as the flag that
// stops further members.
struct UnpackState {
  std::filesystem::path folder;
  std::string refused;                               // the first member refused
  const std::function<void()>* on_member = nullptr;  // set for the pass that writes
};

// Called directly in the first pass and by libgcab in the second, hence the C callback signature.
// After one refusal it turns down every later member, so the first refused name is the one
// reported.
gboolean check_member(GCabFile* file, gpointer data) {
  auto* state = static_cast<UnpackState*>(data);
  if (!state->refused.empty()) return FALSE;
  const char* raw = gcab_file_get_name(file);
  const std::string name = checked_member_name(raw ? raw : "");
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link at the target counts as
  // existing. The second pass repeats the test and so sees what has appeared since the first.
  if (name.empty() || std::filesystem::exists(std::filesystem::symlink_status(state->folder / name, error))) {
    state->refused = raw ? raw : "";
    // An empty text would read as "nothing refused", so a member without a name gets a visible
    // one.
    if (state->refused.empty()) state->refused = "(no name)";
    return FALSE;
  }
  // libgcab writes under this name, so `data\a.bin` lands in the subfolder as data/a.bin.
  gcab_file_set_extract_name(file, name.c_str());
  if (state->on_member && *state->on_member) (*state->on_member)();
  return TRUE;
}

}  // namespace

// Magic at 0, offset at 8, size at 16 and digest at 24, 56 bytes in all. decode_trailer reads the
// same places, so both must change together.
Bytes encode_trailer(const Trailer& trailer) {
  Bytes out(kTrailerMagic, kTrailerMagic + sizeof(kTrailerMagic));
  put_u64(out, trailer.offset);
  put_u64(out, trailer.size);
  out.insert(out.end(), trailer.digest.begin(), trailer.digest.end());
  return out;
}

bool decode_trailer(ByteSpan tail, u64 file_size, Trailer& out) {
  // Refusing short files here also keeps the subtractions of kTrailerSize below from wrapping.
  if (tail.size() < kTrailerSize || file_size < kTrailerSize) return false;
  const u8* t = tail.data() + tail.size() - kTrailerSize;
  if (std::memcmp(t, kTrailerMagic, sizeof(kTrailerMagic)) != 0) return false;
  out.offset = get_u64(t + 8);
  out.size = get_u64(t + 16);
  std::memcpy(out.digest.data(), t + 24, 32);
  // The cabinet must fill the gap between its offset and the trailer exactly. With a program of
  // 1000 bytes and a cabinet of 500 the file has 1556, and 1556 - 56 - 1000 gives 500. The offset
  // is bounded first so that the last subtraction cannot wrap. `out` may already be filled when
  // this returns false.
  return out.size > 0 && out.offset <= file_size - kTrailerSize && out.size == file_size - kTrailerSize - out.offset;
}

std::string checked_member_name(std::string_view name) {
  if (name.empty() || name.find(':') != std::string_view::npos) return {};
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view element = name.substr(start, end == std::string_view::npos ? end : end - start);
    // A leading, doubled or trailing separator yields an empty element, so "/etc/x", "a//b" and
    // "a/" are all refused.
    if (element.empty() || element == "." || element == "..") return {};
    if (!out.empty()) out += '/';
    out += element;
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

Bytes pack_cabinet(const std::vector<std::pair<std::string, std::filesystem::path>>& members) {
  GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
  GPtr<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  for (const auto& [name, path] : members) {
    GPtr<GFile> source(g_file_new_for_path(path.c_str()));
    GPtr<GCabFile> file(gcab_file_new_with_file(name.c_str(), source.get()));
    // Each failed call leaves its error here, and error_text frees it before fail throws.
    GError* error = nullptr;
    if (!gcab_folder_add_file(folder.get(), file.get(), FALSE, nullptr, &error))
      fail("cannot add {} to the cabinet: {}", name, error_text(error));
  }
  GError* error = nullptr;
  if (!gcab_cabinet_add_folder(cabinet.get(), folder.get(), &error))
    fail("cannot make the cabinet: {}", error_text(error));
  GPtr<GOutputStream> stream(g_memory_output_stream_new_resizable());
  if (!gcab_cabinet_write_simple(cabinet.get(), stream.get(), nullptr, nullptr, nullptr, &error))
    fail("cannot write the cabinet: {}", error_text(error));
  g_output_stream_close(stream.get(), nullptr, nullptr);
  auto* memory = G_MEMORY_OUTPUT_STREAM(stream.get());
  const u8* data = static_cast<const u8*>(g_memory_output_stream_get_data(memory));
  // The stream owns the buffer and is released on return, so the bytes are copied out.
  return Bytes(data, data + g_memory_output_stream_get_data_size(memory));
}

void unpack_cabinet(ByteSpan cabinet, const std::filesystem::path& folder, const std::function<void()>& on_member) {
  // The stream borrows the caller's bytes without copying them, so they must stay in place until
  // the unpack ends.
  GPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(cabinet.data(), static_cast<gssize>(cabinet.size()), nullptr));
  GPtr<GCabCabinet> cab(gcab_cabinet_new());
  GError* error = nullptr;
  if (!gcab_cabinet_load(cab.get(), stream.get(), nullptr, &error))
    fail("the cabinet is damaged: {}", error_text(error));
  // Every name is checked before anything is written.
  UnpackState state{folder, {}, nullptr};
  GPtrArray* folders = gcab_cabinet_get_folders(cab.get());
  for (guint i = 0; i < folders->len; ++i) {
    GSList* files = gcab_folder_get_files(static_cast<GCabFolder*>(g_ptr_array_index(folders, i)));
    for (GSList* f = files; f; f = f->next) check_member(static_cast<GCabFile*>(f->data), &state);
    // Only the list cells are freed; the files still belong to the cabinet.
    g_slist_free(files);
  }
  if (!state.refused.empty()) fail("the payload holds a member Setup does not write: {}", state.refused);
  // Left null until now, so that the caller's callback does not run for members that are merely
  // being checked.
  state.on_member = &on_member;
  GPtr<GFile> target(g_file_new_for_path(folder.c_str()));
  if (!gcab_cabinet_extract_simple(cab.get(), target.get(), check_member, &state, nullptr, &error))
    fail("the cabinet is damaged: {}", error_text(error));
  // A member turned down in the callback need not make the extraction itself fail, so the refusal
  // is read from the state.
  if (!state.refused.empty()) fail("the payload holds a member Setup does not write: {}", state.refused);
}

}  // namespace mvale::launcher
