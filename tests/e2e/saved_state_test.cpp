// The emulated token's saved state across processes: small clients of libskf-emulated.so
// (saved_state_client.cpp), each a process of its own, on one state file named by
// SKF_EMULATED_TOKEN_STATE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/openssl_keys.h"

// Starts client processes against state files in a fresh directory and compares what they print,
// and the bytes they leave on disk, with what a saved token must show. A test hands a list of
// words to Run, which starts a Client, waits for it through Finish and returns a ClientResult. The
// words become the client's command line, so the steps of one list share a process, while the next
// Run knows only what reached the file. ReadBytes and WriteBytes let a test inspect or replace the
// file between two processes, and Line and FromHex turn printed results back into values.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers that
// depend on the content check its size or compare it with known bytes.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. With no bytes it still creates the file, which is how the
// two-process test makes its start signal.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Contains(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

struct ClientResult {
    // Stays -1 when the client could not be started or was ended by a signal, so neither can pass
    // for exit code 0.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file and then closes the descriptor, so the caller gives it up. End of file
// comes only once no process holds the write end any more.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// One client process. Its output goes to pipes (a file could fall under the client's own limit
// on file sizes); what the clients print stays far below a pipe's buffer, so two can run at once.
class Client {
  public:
    Client(const std::string& statePath, const std::vector<std::string>& steps) {
        std::vector<std::string> env{"SKF_EMULATED_TOKEN_STATE=" + statePath};
        for (char** e = environ; *e != nullptr; ++e) {
            // 25 is the length of the name with its equals sign. An inherited setting is dropped
            // so that the client sees one value for the variable, the path given here.
            if (std::strncmp(*e, "SKF_EMULATED_TOKEN_STATE=", 25) != 0) env.push_back(*e);
        }
        std::vector<std::string> args{SAVED_STATE_CLIENT};
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<char*> argv, envp;
        // The pointers lead into the strings of args and env, so neither vector may change from
        // here until execve has run.
        for (std::string& a : args) argv.push_back(&a[0]);
        for (std::string& e : env) envp.push_back(&e[0]);
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        int out[2], err[2];
        // After a failed pipe the members keep their -1, and Finish then returns status -1 with
        // empty output.
        if (pipe(out) != 0) return;
        if (pipe(err) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // From here the child leaves only through execve or _exit. A plain exit would run the
            // test program's exit handlers and flush its copied output buffers a second time.
            if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
            close(out[0]);
            close(err[0]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // The parent must drop its write ends, or Drain would never see the end of the output. It
        // also happens before another Client can fork, so a second client does not inherit them
        // and hold the first one's pipes open.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // Waits first and reads afterwards, which works only while the output fits in the pipes: a
    // client blocked on a full pipe would never end. Call it once for each Client, since it reaps
    // the process and Drain closes both descriptors.
    ClientResult Finish() {
        ClientResult result;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        if (out_ >= 0) result.out = Drain(out_);
        if (err_ >= 0) result.err = Drain(err_);
        return result;
    }

  private:
    int out_ = -1;
    int err_ = -1;
    pid_t pid_ = -1;
};

class SavedStateClients : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array. The state file itself is not created, and the first client starts without one.
        char pattern[] = "/tmp/skf-saved-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        state_ = dir_ + "/token.state";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Expects exit code 0 even from clients whose steps are refused, because a refusal shows up in
    // the printed text and not in the exit status. A wrong status marks the test as failed but
    // still returns the result, so the later checks can show more.
    ClientResult Run(const std::vector<std::string>& steps, const std::string& state = "") {
        ClientResult result = Client(state.empty() ? state_ : state, steps).Finish();
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }
    // The files of the directory other than the state file and its lock.
    std::vector<std::string> StrayFiles() {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            // A temporary file left behind by a save would be listed here. Files a test itself
            // puts in the directory would be too, so only tests that add none call this.
            if (name != "token.state" && name != "token.state.lock") stray.push_back(name);
        }
        return stray;
    }
    std::string dir_;
    std::string state_;
};

// Client-process tests under a suite name the ThreadSanitizer pass selects (tests that fork or
// run threads carry "Threaded" in it).
class SavedStateClientsThreaded : public SavedStateClients {};

TEST_F(SavedStateClients, ALaterProcessSeesWhatAnEarlierOneMade) {
    EXPECT_EQ(Run({"list"}).out, "devices 1\nlabel Emulated Token\n");
    EXPECT_FALSE(fs::exists(state_));  // nothing changed, nothing written

    // Several kinds of change in one process: label, application, PIN, retry counter and device
    // key. The user PIN starts with 5 tries, and the one wrong attempt leaves 4 for the next
    // process to find.
    ClientResult first = Run({"label", "Saved label", "create", "alpha", "admin-1", "user-1", "5",
                              "change", "alpha", "1", "user-1", "user-2", "wrong", "alpha", "1",
                              "devkey", "ABCDEFGHIJKLMNOP"});
    EXPECT_EQ(first.out, "label-set 0\ncreate alpha 0\nchange 0\nwrong 1\ndevkey 0\n");
    struct stat info {};
    ASSERT_EQ(stat(state_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(state_ + ".lock"));
    const Bytes saved = ReadBytes(state_);
    // Both the replaced user PIN and the current ones must be absent from the file as readable
    // text.
    for (const char* pin : {"admin-1", "user-1", "user-2"}) EXPECT_FALSE(Contains(saved, pin)) << pin;

    // The list shows 5/4/0 for the user PIN: 5 tries, 4 left, and a last field that was 1 before
    // the PIN change. The old PIN user-1 then fails and leaves 3, and user-2 succeeds, which puts
    // the counter back to 5, as the next list shows. Creating gamma comes before the key step on
    // purpose, and beta after it.
    ClientResult second = Run({"list", "verify", "alpha", "1", "user-1", "verify", "alpha", "1",
                               "user-2", "create", "gamma", "a", "u", "3", "key",
                               "ABCDEFGHIJKLMNOP", "create", "beta", "admin-b", "user-b", "3"});
    EXPECT_EQ(second.out.substr(0, second.out.find("verify")),
              "devices 1\nlabel Saved label\napp alpha 5/5/1 5/4/0\n");
    EXPECT_NE(second.out.find("verify a000024 3\nverify 0 "), std::string::npos) << second.out;
    // The factory key no longer authenticates; the new one does.
    EXPECT_EQ(second.out.find("create gamma 0\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("create beta 0\n"), std::string::npos) << second.out;

    EXPECT_EQ(Run({"list"}).out,
              "devices 1\nlabel Saved label\napp alpha 5/5/1 5/5/0\napp beta 3/3/1 3/3/1\n");

    // Files, containers and certificates.
    EXPECT_EQ(Run({"file", "beta", "notes", "kept across processes", "container", "beta",
                   "user-b", "keys", "certificate bytes"})
                  .out,
              "file 0\ncontainer 0\n");
    // The last read asks alpha for a file that belongs to beta. It must fail, with nothing after
    // the space, which shows that files stay with their application after loading.
    EXPECT_EQ(Run({"read", "beta", "notes", "cert", "beta", "keys", "read", "alpha", "notes"}).out,
              "read 0 kept across processes\ncert 0 certificate bytes\nread a000031 \n");
    EXPECT_TRUE(StrayFiles().empty());
}

// Each process makes 2 + 2 + 1 = 5 wrong attempts on the shared application, mixed with creations
// of its own. The limit of 15 leaves room for all ten, so the counter ends at 15 - 10 = 5 and
// never reaches zero. A process that saved from an outdated copy would wipe out the other's
// applications or decrements.
TEST_F(SavedStateClients, TwoProcessesAtOnceKeepBothTheirChanges) {
    ASSERT_EQ(Run({"create", "shared", "admin-s", "user-s", "15"}).out, "create shared 0\n");
    const std::string go = dir_ + "/go";
    auto steps = [&](const std::string& prefix) {
        std::vector<std::string> s{"wait", go};
        for (int n = 1; n <= 3; ++n) {
            const std::string name = prefix + std::to_string(n);
            s.insert(s.end(), {"create", name, "admin-" + name, "user-" + name, "3"});
            s.insert(s.end(), {"wrong", "shared", n == 3 ? "1" : "2"});
        }
        return s;
    };
    // The constructor returns right after the fork, so both clients are running and held at their
    // wait step before the file appears.
    Client a(state_, steps("a"));
    Client b(state_, steps("b"));
    WriteBytes(go, {});
    const ClientResult ra = a.Finish();
    const ClientResult rb = b.Finish();
    // The exact text can be expected in any interleaving, because the names differ and the wrong
    // step prints its own count, not the tries left.
    EXPECT_EQ(ra.out, "create a1 0\nwrong 2\ncreate a2 0\nwrong 2\ncreate a3 0\nwrong 1\n") << ra.err;
    EXPECT_EQ(rb.out, "create b1 0\nwrong 2\ncreate b2 0\nwrong 2\ncreate b3 0\nwrong 1\n") << rb.err;

    const std::string list = Run({"list"}).out;
    // Ten wrong PINs, five from each: none of the decrements was lost.
    EXPECT_NE(list.find("app shared 15/15/1 15/5/1\n"), std::string::npos) << list;
    for (const char* name : {"a1", "a2", "a3", "b1", "b2", "b3"})
        EXPECT_NE(list.find(std::string("app ") + name + " 3/3/1 3/3/1\n"), std::string::npos)
            << name << "\n" << list;
}

// Puts the SHA-256 of everything before the last 32 bytes into those bytes, so an edited image
// passes the digest check and is judged by its content. The image must hold at least 32 bytes. It
// is taken by value, so the caller's copy stays as it was.
Bytes Redigested(Bytes image) {
    uint8_t digest[32];
    unsigned int length = 0;
    EVP_Digest(image.data(), image.size() - 32, digest, &length, EVP_sha256(), nullptr);
    std::copy(digest, digest + 32, image.end() - 32);
    return image;
}

TEST_F(SavedStateClients, TruncatedAlteredAndOtherVersionFilesAreRefusedAndLeftAsTheyAre) {
    ASSERT_EQ(Run({"create", "alpha", "admin-a", "user-a", "5"}).out, "create alpha 0\n");
    const Bytes good = ReadBytes(state_);
    // The cuts at 5 and 20 bytes and the edit at byte 9 need an image longer than that.
    ASSERT_GT(good.size(), 100u);
    auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    Bytes altered = good;
    // Flips a single bit and keeps the length, so only the digest can give the change away.
    altered[good.size() / 2] ^= 0x40;
    Bytes version2 = good;
    // Without a new digest this image would be refused as altered, and the version check would not
    // be reached.
    version2[9] = 2;
    const struct {
        const char* name;
        Bytes image;
        const char* fault;
    } cases[] = {
        {"empty", cut(0), "truncated"},
        {"inside the magic", cut(5), "truncated"},
        {"inside the header", cut(20), "truncated"},
        {"inside the body", cut(good.size() / 2), "truncated"},
        {"last byte missing", cut(good.size() - 1), "truncated"},
        {"one byte altered", altered, "digest"},
        {"version 2", Redigested(version2), "version 2"},
    };
    for (const auto& c : cases) {
        WriteBytes(state_, c.image);
        // The create step tries to change the token after the refusal. It must find no device,
        // since a save at this point would overwrite a file the user might still recover.
        const ClientResult r = Run({"list", "create", "beta", "a", "u", "3"});
        EXPECT_EQ(r.out, "devices 0\ncreate no-device\n") << c.name;
        EXPECT_NE(r.err.find(state_), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(ReadBytes(state_), c.image) << c.name;
    }
    EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(SavedStateClients, AFailedSaveLeavesTheOldFileLoadable) {
    ASSERT_EQ(Run({"create", "alpha", "admin-a", "user-a", "5"}).out, "create alpha 0\n");
    const Bytes before = ReadBytes(state_);
    // No file of this process may grow past one byte: every save fails.
    const ClientResult r = Run({"limit", "1", "create", "beta", "admin-b", "user-b", "3", "wrong",
                                "alpha", "1", "label", "Other", "list"});
    EXPECT_EQ(r.out.find("create beta 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrong 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("label-set 0\n"), std::string::npos) << r.out;
    // The token went back to the file's state, but for the retry the wrong PIN took: it stays
    // taken while it cannot be saved.
    EXPECT_NE(r.out.find("devices 1\nlabel Emulated Token\napp alpha 5/5/1 5/4/1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("not saved"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(state_), before);
    EXPECT_TRUE(StrayFiles().empty());
    EXPECT_EQ(Run({"list"}).out, "devices 1\nlabel Emulated Token\napp alpha 5/5/1 5/5/1\n");
}

// A later process holds no device authentication of an earlier one: it cannot delete an
// application, with or without a wrong attempt, and the saved application keeps all it holds.
TEST_F(SavedStateClientsThreaded, AProcessWithoutDeviceAuthenticationDeletesNoApplication) {
    ASSERT_EQ(Run({"create", "alpha", "admin-a", "user-a", "5", "file", "alpha", "notes",
                   "kept whole", "container", "alpha", "user-a", "keys", "certificate bytes"})
                  .out,
              "create alpha 0\nfile 0\ncontainer 0\n");
    const Bytes saved = ReadBytes(state_);

    const ClientResult refused = Run({"delete", "alpha", "badauth", "delete", "alpha", "list",
                                      "read", "alpha", "notes", "cert", "alpha", "keys"});
    EXPECT_EQ(refused.out,
              "delete a000002\nbadauth refused\ndelete a000002\ndevices 1\nlabel Emulated "
              "Token\napp alpha 5/5/1 5/5/1\nread 0 kept whole\ncert 0 certificate bytes\n");
    EXPECT_EQ(ReadBytes(state_), saved);

    // With the device authenticated (the create step does it) the same process may delete.
    EXPECT_EQ(Run({"create", "beta", "admin-b", "user-b", "3", "delete", "alpha", "list"}).out,
              "create beta 0\ndelete 0\ndevices 1\nlabel Emulated Token\napp beta 3/3/1 3/3/1\n");
}

// A PIN is compared only once the retry a wrong one costs is saved. While saves fail no PIN is
// compared, right or wrong, so no guess is free and none logs in; the first attempt takes a
// retry, which waits in memory (the later attempts take no other) and counts once it is saved.
TEST_F(SavedStateClientsThreaded, WhileSavesFailNoPinIsComparedAndNoGuessIsFree) {
    ASSERT_EQ(Run({"create", "alpha", "admin-a", "user-a", "3", "userfile", "alpha", "secret",
                   "for the user only"})
                  .out,
              "create alpha 0\nuserfile 0\n");
    const Bytes saved = ReadBytes(state_);

    // Files may not grow past 64 bytes: every save fails.
    const ClientResult failing =
        Run({"limit", "64", "wrong", "alpha", "6", "userread", "alpha", "user-a", "secret",
             "change", "alpha", "1", "user-a", "user-b", "list"});
    EXPECT_EQ(failing.out,
              "wrong 0\nuserread a000002 a00002d \nchange a000002\ndevices 1\nlabel Emulated "
              "Token\napp alpha 3/3/1 3/2/1\n");
    EXPECT_NE(failing.err.find("not saved"), std::string::npos) << failing.err;
    EXPECT_EQ(ReadBytes(state_), saved);
    EXPECT_TRUE(StrayFiles().empty());
    // Nothing was compared, so nothing counts and the old PIN stands.
    EXPECT_EQ(Run({"list"}).out, "devices 1\nlabel Emulated Token\napp alpha 3/3/1 3/3/1\n");

    // Once saves succeed again the first command saves the retry waiting, which then counts;
    // the wrong PIN after it costs one more, the right one gives all back and logs in.
    const ClientResult recovered =
        Run({"limit", "64", "wrong", "alpha", "2", "unlimit", "wrong", "alpha", "1", "list",
             "userread", "alpha", "user-a", "secret", "list"});
    EXPECT_EQ(recovered.out,
              "wrong 0\nwrong 1\ndevices 1\nlabel Emulated Token\napp alpha 3/3/1 3/1/1\n"
              "userread 0 0 for the user only\ndevices 1\nlabel Emulated Token\napp alpha 3/3/1 "
              "3/3/1\n");
    EXPECT_EQ(Run({"list"}).out, "devices 1\nlabel Emulated Token\napp alpha 3/3/1 3/3/1\n");
}

// A retry taken and not saved is not given back when the token reloads the file that another
// process saved meanwhile, nor when it returns to the file's state after a failed save.
TEST_F(SavedStateClientsThreaded, ARetryWaitingForItsSaveStaysTakenOverAnotherProcessesSave) {
    ASSERT_EQ(Run({"create", "alpha", "admin-a", "user-a", "5"}).out, "create alpha 0\n");
    const std::string taken = dir_ + "/taken";
    const std::string go = dir_ + "/go";
    Client failing(state_, {"limit", "1", "wrong", "alpha", "1", "touch", taken, "wait", go,
                            "list", "label", "Other", "verify", "alpha", "1", "user-a", "list"});
    for (int n = 0; n < 2000 && access(taken.c_str(), F_OK) != 0; ++n) usleep(10000);
    EXPECT_EQ(Run({"wrong", "alpha", "1"}).out, "wrong 1\n");  // the file now counts 4
    WriteBytes(go, {});
    const ClientResult r = failing.Finish();
    const std::string threeLeft = "devices 1\nlabel Emulated Token\napp alpha 5/5/1 5/3/1\n";
    EXPECT_EQ(r.out, "wrong 0\n" + threeLeft + "label-set a000002\nverify a000002 3\n" + threeLeft)
        << r.err;
    // The process that could not save took nothing from the file; the wrong PIN it never
    // compared counts nowhere.
    EXPECT_EQ(Run({"list"}).out, "devices 1\nlabel Emulated Token\napp alpha 5/5/1 5/4/1\n");
}

TEST_F(SavedStateClients, ALinkInPlaceOfTheFileOrItsLockIsRefused) {
    const std::string target = dir_ + "/elsewhere.state";
    // The target is a valid state file made by a client, so the refusal below can only come from
    // the link and not from the content.
    ASSERT_EQ(Run({"create", "alpha", "admin-a", "user-a", "5"}, target).out, "create alpha 0\n");
    const Bytes targetBytes = ReadBytes(target);

    ASSERT_EQ(symlink(target.c_str(), state_.c_str()), 0);
    ClientResult r = Run({"list", "label", "x"});
    EXPECT_EQ(r.out, "devices 0\nlabel no-device\n");  // the label step was not run
    EXPECT_NE(r.err.find(state_ + ": refused: is a link"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(state_));
    EXPECT_EQ(ReadBytes(target), targetBytes);

    // A regular state file whose lock file is a link to a file that does not exist yet.
    const std::string other = dir_ + "/other.state";
    const std::string victim = dir_ + "/victim";
    WriteBytes(other, targetBytes);
    // The link dangles on purpose: creating the lock file through it would bring the victim into
    // being, which is checked below.
    ASSERT_EQ(symlink(victim.c_str(), (other + ".lock").c_str()), 0);
    r = Run({"list"}, other);
    EXPECT_EQ(r.out, "devices 0\n");
    EXPECT_NE(r.err.find("is a link"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_EQ(ReadBytes(other), targetBytes);
}

// A state file or lock file that another user owns, or that group or others may write, is refused
// like a corrupt one and left as it is; one of this user closed to the others' writes loads.
TEST_F(SavedStateClients, FilesOthersOwnOrMayWriteAreRefusedAndLeftAsTheyAre) {
    ASSERT_EQ(Run({"create", "alpha", "admin-a", "user-a", "5"}).out, "create alpha 0\n");
    const std::string lock = state_ + ".lock";
    const Bytes stateBytes = ReadBytes(state_);
    const Bytes lockBytes = ReadBytes(lock);
    const uid_t me = geteuid();
    constexpr uid_t kSomeoneElse = 12345;
    const struct {
        const char* name;
        bool lockFile;
        mode_t mode;
        uid_t owner;
        const char* fault;
    } cases[] = {
        {"state 0666", false, 0666, me, "writable by group or others (mode 0666)"},
        {"state 0620", false, 0620, me, "writable by group or others (mode 0620)"},
        {"state 0602", false, 0602, me, "writable by group or others (mode 0602)"},
        {"state 0644 of another user", false, 0644, kSomeoneElse, "owned by uid 12345"},
        {"state 0600 of another user", false, 0600, kSomeoneElse, "owned by uid 12345"},
        {"lock 0666", true, 0666, me, "writable by group or others (mode 0666)"},
        {"lock 0620", true, 0620, me, "writable by group or others (mode 0620)"},
        {"lock 0600 of another user", true, 0600, kSomeoneElse, "owned by uid 12345"},
    };
    for (const auto& c : cases) {
        const std::string& target = c.lockFile ? lock : state_;
        if (c.owner != me && chown(target.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            ADD_FAILURE() << c.name << ": cannot give the file to another user (the test runs as root)";
            continue;
        }
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0) << c.name;
        const ClientResult r = Run({"list", "label", "x"});
        EXPECT_EQ(r.out, "devices 0\nlabel no-device\n") << c.name;
        const std::string said = state_ + ": refused: " + (c.lockFile ? "lock file " + lock + " is " : "") + c.fault;
        EXPECT_NE(r.err.find(said), std::string::npos) << c.name << ": " << r.err;
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
        EXPECT_EQ(info.st_uid, c.owner) << c.name;
        EXPECT_EQ(ReadBytes(state_), stateBytes) << c.name;
        EXPECT_EQ(ReadBytes(lock), lockBytes) << c.name;
        ASSERT_EQ(chown(target.c_str(), me, static_cast<gid_t>(-1)), 0) << c.name;
        ASSERT_EQ(chmod(target.c_str(), 0600), 0) << c.name;
    }

    // Files of this user that others cannot write load, and a save keeps them the user's, 0600.
    for (mode_t mode : {0600, 0644}) {
        ASSERT_EQ(chmod(state_.c_str(), mode), 0);
        ASSERT_EQ(chmod(lock.c_str(), mode), 0);
        EXPECT_EQ(Run({"list"}).out, "devices 1\nlabel Emulated Token\napp alpha 5/5/1 5/5/1\n") << mode;
    }
    EXPECT_EQ(Run({"label", "Kept"}).out, "label-set 0\n");
    struct stat info {};
    ASSERT_EQ(stat(state_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, me);
    EXPECT_TRUE(StrayFiles().empty());
}

// Key pairs made by one process sign in the next one, under the same public keys.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Takes two digits at a time and ignores an odd one at the end. Text that is not hexadecimal
    // makes std::stoul throw, which fails the test.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The words of one output line that starts with `step`.
std::vector<std::string> Line(const std::string& out, const std::string& step, int nth = 0) {
    size_t at = 0;
    for (int n = 0; n <= nth; ++n) {
        // Each further search starts one character after the last match, so nth counts from 0. The
        // match may lie anywhere in the text, so the step's name followed by a space must not
        // occur inside other output.
        at = out.find(step + " ", n == 0 ? 0 : at + 1);
        if (at == std::string::npos) return {};
    }
    const std::string line = out.substr(at, out.find('\n', at) - at);
    std::vector<std::string> words;
    size_t start = 0;
    // The bound includes the line's size so that a trailing space gives an empty last word: "read
    // a000031 " yields three words, the third empty. Callers can then check the word count before
    // they index.
    while (start <= line.size()) {
        const size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

TEST_F(SavedStateClients, KeyPairsOfOneProcessSignInTheNext) {
    ClientResult first = Run({"create", "beta", "admin-b", "user-b", "3", "keypair", "beta",
                              "user-b", "RSAKEY", "rsa", "keypair", "beta", "user-b", "SM2KEY",
                              "sm2"});
    // A keypair line holds the step, the result code and the public key in hex. The two lines come
    // in the order of the steps, RSA first and SM2 second.
    const std::vector<std::string> rsa = Line(first.out, "keypair", 0);
    const std::vector<std::string> sm2 = Line(first.out, "keypair", 1);
    ASSERT_EQ(rsa.size(), 3u) << first.out;
    ASSERT_EQ(sm2.size(), 3u) << first.out;
    ASSERT_EQ(rsa[1], "0");
    ASSERT_EQ(sm2[1], "0");

    ClientResult second = Run({"sign", "beta", "user-b", "RSAKEY", "sign", "beta", "user-b", "SM2KEY"});
    const std::vector<std::string> rsaSign = Line(second.out, "sign", 0);
    const std::vector<std::string> sm2Sign = Line(second.out, "sign", 1);
    // A sign line has five words: step, result code, container type, public key and signature.
    ASSERT_EQ(rsaSign.size(), 5u) << second.out;
    ASSERT_EQ(sm2Sign.size(), 5u) << second.out;
    EXPECT_EQ(rsaSign[1], "0");
    EXPECT_EQ(rsaSign[2], "1");   // the container type
    EXPECT_EQ(rsaSign[3], rsa[2]);   // the same public key
    EXPECT_EQ(sm2Sign[1], "0");
    EXPECT_EQ(sm2Sign[2], "2");
    EXPECT_EQ(sm2Sign[3], sm2[2]);
    // Must equal the digest the client signs, or both verifications fail.
    const Bytes digest(32, 0x5A);
    const Bytes rsaBlob = FromHex(rsa[2]);
    const Bytes sm2Blob = FromHex(sm2[2]);
    // The blob readers below get a bare pointer without a length, so the sizes have to be settled
    // first.
    ASSERT_EQ(rsaBlob.size(), 268u);
    ASSERT_EQ(sm2Blob.size(), 132u);
    // Checks the second process's signature with the public key the first one printed, which
    // proves that the private key itself was kept and not just its public half.
    EXPECT_TRUE(ossl::RsaVerify(ossl::RsaPublicFromBlob(rsaBlob.data()), EVP_sha256(), digest,
                                FromHex(rsaSign[4])));
    EXPECT_TRUE(ossl::Sm2VerifyDigest(ossl::Sm2PublicFromBlob(sm2Blob.data()), digest,
                                      FromHex(sm2Sign[4])));
}

}  // namespace
