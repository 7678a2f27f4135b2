// The emulated token's saved-state loader: a file image (or a body the harness frames with a
// correct header and digest, so that the section decoders are reached) is read directly or
// through the state file on disk. A corrupt file must be refused, never crash, and leave the
// state as it was; a file that loads must encode again, and that encoding must load to the same
// state (it encodes to the same bytes).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/commands/card_state.h"
#include "emulator/saved_state.h"
#include "emulator/saved_state_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Bytes;

std::string g_folder;

void RemoveFolder() {
  unlink((g_folder + "/token.state").c_str());
  unlink((g_folder + "/token.state.lock").c_str());
  rmdir(g_folder.c_str());
}

// The state file of this process, in a folder of its own (removed at exit).
const std::string& StatePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/fuzz_saved_state.XXXXXX";
    FUZZ_CHECK(mkdtemp(folder) != nullptr);
    g_folder = folder;
    std::atexit(RemoveFolder);
    return g_folder + "/token.state";
  }();
  return path;
}

Bytes Encode(CardState& state) {
  Bytes body;
  FUZZ_CHECK(saved_state::EncodeBody(state, body));
  return body;
}

// A state that loaded: its encoding loads again and encodes to the same bytes.
void CheckRoundTrip(CardState& state) {
  const Bytes once = Encode(state);
  CardState again;
  std::string fault;
  if (!saved_state::DecodeBody(once, again, fault)) {
    std::fprintf(stderr, "re-encoded state refused: %s\n", fault.c_str());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(Encode(again) == once);
}

bool LoadFromImage(const Bytes& image, CardState& state) {
  Bytes body;
  saved_state::SaveId id{};
  std::string fault;
  return saved_state::OpenFileImage(image, body, id, fault) &&
         saved_state::DecodeBody(body, state, fault);
}

bool LoadFromFile(const Bytes& image, CardState& state) {
  const std::string& path = StatePath();
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(image.empty() || std::fwrite(image.data(), 1, image.size(), file) == image.size());
  std::fclose(file);
  SavedStateFile saved(path);
  std::string fault;
  const bool loaded = saved.Load(state, fault);
  unlink(path.c_str());
  return loaded;
}

}  // namespace

// Input: a mode byte (bit 0: the rest is a whole file image, else a body that gets a correct
// header and digest; bit 1: read through the state file on disk), then the image or body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  fuzz::Input input(data, size);
  const uint8_t mode = input.Byte();
  Bytes image = input.Rest();
  if ((mode & 1) == 0) image = saved_state::FileImage(image, saved_state::SaveId{});

  if (mode & 2) {
    CardState state;
    const Bytes fresh = Encode(state);
    if (LoadFromFile(image, state)) {
      CheckRoundTrip(state);
    } else {
      FUZZ_CHECK(Encode(state) == fresh);  // a refused file changes nothing
    }
    return 0;
  }
  CardState state;
  if (LoadFromImage(image, state)) CheckRoundTrip(state);
  return 0;
}
