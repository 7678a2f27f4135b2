// The files section: per application its AppId and its files, each with name, read and write
// rights and content (the index file among them). Files have no volatile state.
#include "emulator/saved_state_sections.h"

namespace saved_state {
namespace {

// Rights are stored as 32-bit numbers, yet the decoder takes only 0 to 0xFF: a saved 0x100 makes
// it refuse the file.
constexpr uint32_t kRightsMax = 0xFF;

}  // namespace

// An application without files still gets a group, its AppId followed by a count of 0. The field
// order here must match the reads in DecodeFilesSection exactly, since nothing in the bytes marks
// one field from the next.
bool EncodeFilesSection(CardState& state, StateWriter& out) {
    out.U16(static_cast<uint16_t>(state.applications.size()));
    for (const CardApplication& app : state.applications) {
        out.U16(app.appId);
        out.U16(static_cast<uint16_t>(app.files.size()));
        for (const CardFile& file : app.files) {
            out.Text(file.name);
            out.U32(file.readRights);
            out.U32(file.writeRights);
            out.Long(file.content);
        }
    }
    return true;
}

// Works on `state` directly, so a refusal halfway leaves the files read so far in it; after false
// the caller must not use that state.
bool DecodeFilesSection(StateReader& in, CardState& state) {
    uint16_t groups = 0;
    if (!in.U16(groups)) return false;
    std::vector<uint16_t> seen;
    // Declared outside the loop because the space limit covers the files of all applications
    // together.
    size_t used = 0;
    for (uint16_t g = 0; g < groups; ++g) {
        uint16_t appId = 0;
        uint16_t count = 0;
        if (!in.U16(appId) || !in.U16(count)) return false;
        CardApplication* app = state.FindById(appId);
        if (app == nullptr) return in.Fail("files of an unknown application");
        // The list is needed because an earlier group with 0 files leaves no trace in the
        // application itself.
        for (uint16_t other : seen) {
            if (other == appId) return in.Fail("files of an application saved twice");
        }
        seen.push_back(appId);
        for (uint16_t n = 0; n < count; ++n) {
            CardFile file;
            if (!in.Text(1, CARD_NAME_MAX, file.name, "file name length") ||
                !in.U32(file.readRights) ||
                !in.InRange(file.readRights, 0, kRightsMax, "file read rights") ||
                !in.U32(file.writeRights) ||
                !in.InRange(file.writeRights, 0, kRightsMax, "file write rights") ||
                !in.Long(CARD_FILE_SIZE_MAX, file.content, "file size"))
                return false;
            // Names must be unique within one application only; two applications may each hold a
            // file of the same name.
            if (app->FindFile(file.name) != nullptr) return in.Fail("file name saved twice");
            used += file.content.size();
            if (used > state.defaults.totalSpace) return in.Fail("files larger than the token");
            app->files.push_back(std::move(file));
        }
    }
    return true;
}

}  // namespace saved_state
