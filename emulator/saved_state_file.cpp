#include "emulator/saved_state_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "emulator/commands/token_applet.h"
#include "emulator/emulated_token.h"
#include "emulator/saved_state_sections.h"

namespace {

constexpr uint16_t kSwSaveFailed = 0x6581;

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::vector<uint8_t> SwAnswer(uint16_t sw) {
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

// As with key files: a file that another user owns, or that its group or others may write, may
// hold what somebody else put there (PINs, keys), so it is not used. Empty when it may be.
std::string Untrusted(const struct stat& info) {
    if (info.st_uid != geteuid()) {
        return "owned by uid " + std::to_string(info.st_uid) + ", not by this user (uid " +
               std::to_string(geteuid()) + ")";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("writable by group or others (mode ") + mode + ")";
    }
    return std::string();
}

// The exclusive lock on the lock file, released when it goes.
class StateLock {
  public:
    ~StateLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool Acquire(const std::string& path, std::string& fault) {
        // A lock file replaced while we waited for it locks nothing: lock the one now there.
        for (int attempt = 0; attempt < 16; ++attempt) {
            fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd_ < 0) {
                fault = errno == ELOOP ? "lock file " + path + " is a link"
                                       : ErrnoText(("lock file " + path).c_str());
                return false;
            }
            struct stat locked {};
            if (fstat(fd_, &locked) != 0 || !S_ISREG(locked.st_mode)) {
                fault = "lock file " + path + " is not a regular file";
                return false;
            }
            const std::string untrusted = Untrusted(locked);
            if (!untrusted.empty()) {
                fault = "lock file " + path + " is " + untrusted;
                return false;
            }
            int result;
            while ((result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (result != 0) {
                fault = ErrnoText(("lock file " + path).c_str());
                return false;
            }
            struct stat now {};
            if (lstat(path.c_str(), &now) == 0 && now.st_dev == locked.st_dev &&
                now.st_ino == locked.st_ino)
                return true;
            close(fd_);
            fd_ = -1;
        }
        fault = "lock file " + path + " keeps being replaced";
        return false;
    }

  private:
    int fd_ = -1;
};

enum class ReadResult { Missing, Read, Refused };

ReadResult ReadStateFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& fault) {
    saved_state::WipeBytes(bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        fault = errno == ELOOP ? "is a link" : ErrnoText("cannot open");
        return ReadResult::Refused;
    }
    struct stat info {};
    ReadResult result = ReadResult::Read;
    std::string untrusted;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fault = "not a regular file";
        result = ReadResult::Refused;
    } else if (!(untrusted = Untrusted(info)).empty()) {
        fault = untrusted;
        result = ReadResult::Refused;
    } else if (static_cast<uint64_t>(info.st_size) > saved_state::kMaxFileSize) {
        fault = "too large";
        result = ReadResult::Refused;
    } else {
        bytes.resize(static_cast<size_t>(info.st_size) + 1);  // one more: sees a file that grew
        size_t have = 0;
        while (have < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                fault = ErrnoText("cannot read");
                result = ReadResult::Refused;
                break;
            }
            if (n == 0) break;
            have += static_cast<size_t>(n);
        }
        bytes.resize(have);
        if (have > saved_state::kMaxFileSize) {
            fault = "too large";
            result = ReadResult::Refused;
        }
    }
    close(fd);
    return result;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The path /a/b gives /a, /b gives the root, and a bare b gives the current directory.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The lock has a file of its own because Save replaces the state file by rename, and a lock on
// that would stay with the old inode. path_ has to be initialised before lockPath_, which is built
// from it.
SavedStateFile::SavedStateFile(std::string path)
    : path_(std::move(path)), lockPath_(path_ + ".lock") {}

SavedStateFile::~SavedStateFile() {
    saved_state::WipeBytes(lastBody_);
}

bool SavedStateFile::Load(CardState& state, std::string& fault) {
    StateLock lock;
    if (!lock.Acquire(lockPath_, fault)) return false;
    return Sync(state, true, fault);
}

bool SavedStateFile::Sync(CardState& state, bool force, std::string& fault) {
    std::vector<uint8_t> image;
    std::vector<uint8_t> body;
    saved_state::SaveId id{};
    const ReadResult read = ReadStateFile(path_, image, fault);
    bool ok = read != ReadResult::Refused;
    if (read == ReadResult::Read) {
        ok = saved_state::OpenFileImage(image, body, id, fault);
        if (ok && !force && haveFile_ && id == saveId_) {
            saved_state::WipeBytes(image);
            saved_state::WipeBytes(body);
            return true;
        }
    } else if (read == ReadResult::Missing && !force && !haveFile_) {
        return true;
    }
    CardState loaded(state.defaults);
    std::vector<uint8_t> canonical;
    // A missing file reads as a fresh token. Re-encoding gives the body as this version writes
    // it, which later encodings compare with.
    ok = ok && (read == ReadResult::Missing || saved_state::DecodeBody(body, loaded, fault));
    ok = ok && saved_state::EncodeBody(loaded, canonical);
    if (ok) {
        saved_state::KeepVolatile(state, loaded);
        saved_state::KeepTakenRetries(state, loaded);
        saved_state::Adopt(state, loaded);
        lastBody_.swap(canonical);
        haveFile_ = read == ReadResult::Read;
        saveId_ = id;
    } else if (fault.empty()) {
        fault = "cannot encode the state";
    }
    saved_state::WipeBytes(image);
    saved_state::WipeBytes(body);
    saved_state::WipeBytes(canonical);
    return ok;
}

std::vector<uint8_t> SavedStateFile::Run(CardState& state,
                                         const std::function<std::vector<uint8_t>()>& command) {
    StateLock lock;
    std::string fault;
    if (!lock.Acquire(lockPath_, fault) || !Sync(state, false, fault)) {
        Report(fault);
        return SwAnswer(kSwSaveFailed);
    }
    // The logins of now, for a failed save to return to; and the file's state must read.
    CardState before(state.defaults);
    if (!saved_state::DecodeBody(lastBody_, before, fault)) {
        Report("state in memory unreadable: " + fault);
        return SwAnswer(kSwSaveFailed);
    }
    saved_state::KeepVolatile(state, before);
    // With retries waiting for their save, the state as the command finds it: a command that
    // changes nothing saved (and saves nothing on its way) keeps its answer when they cannot be
    // saved this time either, as it would need no save without them.
    const uint64_t savesBefore = saves_;
    std::vector<uint8_t> waiting;
    if (saved_state::RetriesWaiting(state) && !saved_state::EncodeBody(state, waiting)) {
        saved_state::WipeBytes(waiting);
    }

    running_ = true;
    std::vector<uint8_t> answer = command();
    running_ = false;
    std::vector<uint8_t> body;
    if (!Keep(state, body, fault)) {
        Report("not saved: " + fault);
        const bool onlyRetries = !waiting.empty() && saves_ == savesBefore &&
                                 body.size() == waiting.size() &&
                                 CRYPTO_memcmp(body.data(), waiting.data(), body.size()) == 0;
        if (!onlyRetries) {
            RollBack(state, before);
            saved_state::WipeBytes(answer);
            answer = SwAnswer(kSwSaveFailed);
        }
    }
    saved_state::WipeBytes(body);
    saved_state::WipeBytes(waiting);
    return answer;
}

bool SavedStateFile::SaveNow(CardState& state) {
    if (!running_) return false;
    std::vector<uint8_t> body;
    std::string fault;
    const bool kept = Keep(state, body, fault);
    if (!kept) Report("not saved: " + fault);
    saved_state::WipeBytes(body);
    return kept;
}

bool SavedStateFile::Keep(CardState& state, std::vector<uint8_t>& body, std::string& fault) {
    if (!saved_state::EncodeBody(state, body)) {
        fault = "a PIN could not be hashed";
        return false;
    }
    const bool unchanged =
        body.size() == lastBody_.size() &&
        (body.empty() || CRYPTO_memcmp(body.data(), lastBody_.data(), body.size()) == 0);
    if (!unchanged) {
        if (!Save(body, fault)) return false;
        ++saves_;
        saved_state::WipeBytes(lastBody_);
        lastBody_ = body;
    }
    saved_state::RetriesSaved(state);  // the file holds the counters as they are
    return true;
}

void SavedStateFile::RollBack(CardState& state, CardState& before) {
    // The file's state is the last one saved, which a PIN command may have saved on its way.
    CardState back(state.defaults);
    std::string fault;
    CardState* target = &before;
    if (saved_state::DecodeBody(lastBody_, back, fault)) {
        saved_state::KeepVolatile(before, back);
        target = &back;
    }
    saved_state::KeepTakenRetries(state, *target);
    saved_state::Adopt(state, *target);
}

bool SavedStateFile::Save(const std::vector<uint8_t>& body, std::string& fault) {
    saved_state::SaveId id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        fault = "no random bytes for the save id";
        return false;
    }
    std::vector<uint8_t> image = saved_state::FileImage(body, id);
    if (image.empty()) {
        fault = "cannot digest the state";
        return false;
    }
    // The temporary file lies beside the target because rename works only within one file system.
    // It replaces the target in one step, so a reader finds either the old file or the new one,
    // whole. mkostemp writes the final name into this string.
    std::string name = path_ + ".tmp-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    bool ok = false;
    if (fd < 0) {
        fault = ErrnoText("cannot create a temporary file beside it");
    } else if (fchmod(fd, 0600) != 0) {
        fault = ErrnoText("chmod");
    } else if (!WriteAll(fd, image)) {
        fault = ErrnoText("write");
    } else if (fsync(fd) != 0) {
        fault = ErrnoText("fsync");
    } else {
        ok = true;
    }
    // Closed on every path, but an error here counts only when no earlier step has failed, so that
    // the first fault is kept.
    if (fd >= 0 && close(fd) != 0 && ok) {
        fault = ErrnoText("close");
        ok = false;
    }
    // The data is already synced: renaming first could leave the name on an incomplete file after
    // a crash.
    if (ok && rename(name.c_str(), path_.c_str()) != 0) {
        fault = ErrnoText("rename");
        ok = false;
    }
    if (!ok && fd >= 0) unlink(name.c_str());
    saved_state::WipeBytes(image);
    if (!ok) return false;
    // The rename has made the change: a directory that cannot be synced is only reported.
    const int dir = open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) Report(ErrnoText("fsync of the directory"));
    if (dir >= 0) close(dir);
    // Remembering the id lets the next Sync recognise this file as our own and skip the reload.
    haveFile_ = true;
    saveId_ = id;
    return true;
}

void SavedStateFile::Report(const std::string& fault) const {
    std::fprintf(stderr, "emulated token state %s: %s\n", path_.c_str(), fault.c_str());
}

bool UseSavedTokenState(EmulatedToken& token, const std::string& path) {
    TokenApplet* applet = FindTokenApplet(token);
    // This text stands when no applet is found, as UseSavedState is then not called.
    std::string fault = "the token carries no card";
    if (applet != nullptr && applet->UseSavedState(path, fault)) return true;
    std::fprintf(stderr, "emulated token state %s: refused: %s\n", path.c_str(), fault.c_str());
    return false;
}
