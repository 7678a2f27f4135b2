#pragma once
// The file that keeps an emulated token's saved state (saved_state.h) across processes.
//
// Every command runs under flock on a lock file beside it ("<file>.lock", opened without
// following links; never the state file itself, which each save replaces). Under the lock the
// token first reloads the file when another process saved since (its save id changed), then runs
// the command, then saves when the saved part of its state changed: a temporary file in the same
// directory (mode 0600), fsync, rename over the file, fsync of the directory. So no change of
// one process is lost to another.
//
// A missing file starts a fresh token. A file that cannot be read whole (truncated, altered,
// another version, values out of range, a link or anything but a regular file) is refused and
// left as it is; so is a state file or lock file that another user owns or that its group or
// others may write (what it holds could come from somebody else). A command that finds the file
// refused, or whose save fails, answers 6581 and the token returns to the file's state (and to
// the logins it had before the command), but for PIN retries taken and not saved
// (saved_state.h), which stay taken. A command that changes nothing but those retries' counters
// keeps its answer when their save fails again.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/commands/card_state.h"
#include "emulator/saved_state.h"

class EmulatedToken;

class SavedStateFile {
  public:
    explicit SavedStateFile(std::string path);
    ~SavedStateFile();
    SavedStateFile(const SavedStateFile&) = delete;
    SavedStateFile& operator=(const SavedStateFile&) = delete;

    const std::string& Path() const { return path_; }

    // Reads the file into `state` (under the lock); a missing file gives a fresh token. False
    // with the fault when the file is refused; `state` is then unchanged.
    bool Load(CardState& state, std::string& fault);
    // One command, `command` run on `state`, as described above. Faults go to stderr.
    std::vector<uint8_t> Run(CardState& state, const std::function<std::vector<uint8_t>()>& command);
    // For the command that Run runs: saves `state` as it is now (when it changed), before the
    // command goes on. False when it cannot be saved (the fault goes to stderr), or outside Run.
    bool SaveNow(CardState& state);

  private:
    // Makes `state` the file's state when the file changed since it was last read or written
    // (always when `force`).
    bool Sync(CardState& state, bool force, std::string& fault);
    bool Save(const std::vector<uint8_t>& body, std::string& fault);
    // Saves `state` when its encoding (`body`) differs from the file's; false with the fault.
    bool Keep(CardState& state, std::vector<uint8_t>& body, std::string& fault);
    // After a failed save: the file's state, the logins of `before`, the retries `state` took.
    void RollBack(CardState& state, CardState& before);
    void Report(const std::string& fault) const;

    std::string path_;
    std::string lockPath_;
    bool haveFile_ = false;            // the file existed when last read or written
    saved_state::SaveId saveId_{};     // its save id then
    std::vector<uint8_t> lastBody_;    // the file's state, encoded (wiped: it holds keys)
    bool running_ = false;             // inside Run, under the lock
    uint64_t saves_ = 0;               // saves made by this token
};

// Gives the token's card its state from `path` and saves it there from now on. On refusal the
// fault goes to stderr, naming the file, and false comes back (the card keeps its state).
bool UseSavedTokenState(EmulatedToken& token, const std::string& path);
