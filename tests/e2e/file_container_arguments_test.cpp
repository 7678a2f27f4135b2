// Zero handles, null pointers, zero lengths and stale handles on the fourteen file, container
// and certificate functions: each is refused with its code, sends nothing, and never reaches a
// freed record.
#include <functional>
#include <string>
#include <vector>

#include "file_container_fixture.h"

namespace {

// Runs the file, container and certificate functions with bad arguments and checks both the return
// code and that no command reached the token. The calls are held as table rows whose lambdas run
// later, in RunTable, which clears the token's log before a row and expects it empty after.
// AllWith builds the rows for a given pair of handles, so the same table serves null handles,
// closed ones, those of a disconnected device and invented values. SKF_CloseContainer is checked
// by hand beside the table.
struct Case {
    const char* what;
    std::function<ULONG()> call;
    ULONG expected;
};

// Arrays rather than literals, because the functions take non-const character pointers.
char kFile[] = "FILE";
char kContainer[] = "CONT";

class FileContainerArgumentTest : public FileContainerTest {
protected:
    void SetUp() override {
        FileContainerTest::SetUp();
        LoginUser(app_);
        ASSERT_EQ(SKF_CreateFile(app_, kFile, 16, 0xFF, 0xFF), SAR_OK);
        ASSERT_EQ(SKF_CreateContainer(app_, kContainer, &container_), SAR_OK);
        // Drops the commands of the login and the two creations, so the tests start with an empty
        // log.
        token_->ClearLogs();
    }

    // Every function with application handle `app` and container handle `container`, the other
    // arguments sound; `appCode` and `containerCode` expected. CloseContainer is left out (its
    // answer to a stale handle differs).
    std::vector<Case> AllWith(HAPPLICATION app, HCONTAINER container, ULONG appCode,
                              ULONG containerCode) {
        // The handles are captured by value, since these parameters are gone by the time the rows
        // run. buf_ is reached through the captured this pointer, so the rows must not outlive the
        // fixture object. The three container functions have to stay last, because StaleHandles
        // picks them by position.
        return {
            {"CreateFile", [=] { return SKF_CreateFile(app, kFile, 16, 0xFF, 0xFF); }, appCode},
            {"DeleteFile", [=] { return SKF_DeleteFile(app, kFile); }, appCode},
            {"EnumFiles",
             [=] {
                 ULONG size = 0;
                 return SKF_EnumFiles(app, nullptr, &size);
             },
             appCode},
            {"GetFileInfo",
             [=] {
                 FILEATTRIBUTE info;
                 return SKF_GetFileInfo(app, kFile, &info);
             },
             appCode},
            {"ReadFile",
             [=] {
                 ULONG length = sizeof(buf_);
                 return SKF_ReadFile(app, kFile, 0, 4, const_cast<BYTE*>(buf_), &length);
             },
             appCode},
            {"WriteFile",
             [=] { return SKF_WriteFile(app, kFile, 0, const_cast<BYTE*>(buf_), 4); }, appCode},
            {"CreateContainer",
             [=] {
                 HCONTAINER h;
                 return SKF_CreateContainer(app, kContainer, &h);
             },
             appCode},
            {"DeleteContainer", [=] { return SKF_DeleteContainer(app, kContainer); }, appCode},
            {"OpenContainer",
             [=] {
                 HCONTAINER h;
                 return SKF_OpenContainer(app, kContainer, &h);
             },
             appCode},
            {"EnumContainer",
             [=] {
                 ULONG size = 0;
                 return SKF_EnumContainer(app, nullptr, &size);
             },
             appCode},
            {"GetContainerType",
             [=] {
                 ULONG type = 0;
                 return SKF_GetContainerType(container, &type);
             },
             containerCode},
            {"ImportCertificate",
             [=] { return SKF_ImportCertificate(container, TRUE, const_cast<BYTE*>(buf_), 4); },
             containerCode},
            {"ExportCertificate",
             [=] {
                 ULONG length = 0;
                 return SKF_ExportCertificate(container, TRUE, nullptr, &length);
             },
             containerCode},
        };
    }
    // Clearing the log before each call ties a stray command to the row that sent it, and the
    // row's name is printed with the failure.
    void RunTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            token_->ClearLogs();
            EXPECT_EQ(c.call(), c.expected) << c.what;
            EXPECT_TRUE(token_->PlainApduLog().empty()) << c.what;
        }
    }

    HCONTAINER container_ = nullptr;
    BYTE buf_[16] = {1, 2, 3, 4};
};

TEST_F(FileContainerArgumentTest, ZeroHandles) {
    RunTable(AllWith(nullptr, nullptr, SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR));
    EXPECT_EQ(SKF_CloseContainer(nullptr), SAR_INVALIDHANDLEERR);
}

TEST_F(FileContainerArgumentTest, NullPointersAndZeroLengths) {
    HAPPLICATION a = app_;
    HCONTAINER c = container_;
    ULONG n = 0;
    HCONTAINER h = nullptr;
    // The other arguments in a row are sound, so the code can only come from the one its name
    // mentions. Capturing by reference is fine here, because the table runs before the locals go
    // out of scope.
    RunTable({
        {"CreateFile name", [&] { return SKF_CreateFile(a, nullptr, 1, 0xFF, 0xFF); },
         SAR_INVALIDPARAMERR},
        {"DeleteFile name", [&] { return SKF_DeleteFile(a, nullptr); }, SAR_INVALIDPARAMERR},
        {"EnumFiles size", [&] { return SKF_EnumFiles(a, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
        {"GetFileInfo name",
         [&] {
             FILEATTRIBUTE info;
             return SKF_GetFileInfo(a, nullptr, &info);
         },
         SAR_INVALIDPARAMERR},
        {"GetFileInfo record", [&] { return SKF_GetFileInfo(a, kFile, nullptr); },
         SAR_INVALIDPARAMERR},
        {"ReadFile name", [&] { return SKF_ReadFile(a, nullptr, 0, 4, buf_, &n); },
         SAR_INVALIDPARAMERR},
        {"ReadFile output (no size query)", [&] { return SKF_ReadFile(a, kFile, 0, 4, nullptr, &n); },
         SAR_INVALIDPARAMERR},
        {"ReadFile length", [&] { return SKF_ReadFile(a, kFile, 0, 4, buf_, nullptr); },
         SAR_INVALIDPARAMERR},
        {"WriteFile name", [&] { return SKF_WriteFile(a, nullptr, 0, buf_, 4); },
         SAR_INVALIDPARAMERR},
        {"WriteFile data", [&] { return SKF_WriteFile(a, kFile, 0, nullptr, 4); },
         SAR_INVALIDPARAMERR},
        {"CreateContainer name", [&] { return SKF_CreateContainer(a, nullptr, &h); },
         SAR_INVALIDPARAMERR},
        {"CreateContainer handle", [&] { return SKF_CreateContainer(a, kContainer, nullptr); },
         SAR_INVALIDPARAMERR},
        {"DeleteContainer name", [&] { return SKF_DeleteContainer(a, nullptr); },
         SAR_INVALIDPARAMERR},
        {"OpenContainer name", [&] { return SKF_OpenContainer(a, nullptr, &h); },
         SAR_INVALIDPARAMERR},
        {"OpenContainer handle", [&] { return SKF_OpenContainer(a, kContainer, nullptr); },
         SAR_INVALIDPARAMERR},
        {"EnumContainer size", [&] { return SKF_EnumContainer(a, nullptr, nullptr); },
         SAR_INVALIDPARAMERR},
        {"GetContainerType type", [&] { return SKF_GetContainerType(c, nullptr); },
         SAR_INVALIDPARAMERR},
        {"ImportCertificate data", [&] { return SKF_ImportCertificate(c, TRUE, nullptr, 4); },
         SAR_INVALIDPARAMERR},
        {"ImportCertificate length 0", [&] { return SKF_ImportCertificate(c, TRUE, buf_, 0); },
         SAR_INVALIDPARAMERR},
        {"ExportCertificate length", [&] { return SKF_ExportCertificate(c, TRUE, buf_, nullptr); },
         SAR_INVALIDPARAMERR},
    });
    // The refused create and open calls that were given &h wrote no handle into it.
    EXPECT_EQ(h, nullptr);

    // A write of no bytes reaches the token; an empty list hands out size 0.
    EXPECT_EQ(SKF_WriteFile(a, kFile, 0, buf_, 0), SAR_OK);
    // Zero length is not an error for a write, unlike for a certificate import: exactly one
    // command with INS 0x3A goes out.
    EXPECT_EQ(Commands(0x3A).size(), 1u);
}

TEST_F(FileContainerArgumentTest, StaleHandles) {
    // A closed container: its functions are refused, closing it again is a no-op.
    ASSERT_EQ(SKF_CloseContainer(container_), SAR_OK);
    // The 0 is only a filler for the application rows, which are not run here because app_ is
    // still open.
    const std::vector<Case> all = AllWith(app_, container_, 0, SAR_INVALIDPARAMERR);
    RunTable(std::vector<Case>(all.end() - 3, all.end()));   // the three container functions
    token_->ClearLogs();
    EXPECT_EQ(SKF_CloseContainer(container_), SAR_OK);
    EXPECT_TRUE(token_->PlainApduLog().empty());

    // A closed application, then handles of a disconnected device.
    HCONTAINER reopened = nullptr;
    // Opened before the application is closed, so that the container handle becomes stale through
    // its parent and not through a close of its own.
    ASSERT_EQ(SKF_OpenContainer(app_, kContainer, &reopened), SAR_OK);
    ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
    RunTable(AllWith(app_, reopened, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR));
    // The quiet SAR_OK for closing a container twice holds only while its application is open.
    // Once the application or the device is gone, the close is refused.
    EXPECT_EQ(SKF_CloseContainer(reopened), SAR_INVALIDPARAMERR);

    HAPPLICATION app = nullptr;
    // app_ is stale after the close above, so the disconnect case needs a newly opened application
    // and container.
    ASSERT_EQ(SKF_OpenApplication(device_, const_cast<char*>(kAppName), &app), SAR_OK);
    ASSERT_EQ(SKF_OpenContainer(app, kContainer, &reopened), SAR_OK);
    ASSERT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    // Keeps TearDown from disconnecting the same device a second time.
    device_ = nullptr;
    RunTable(AllWith(app, reopened, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_CloseContainer(reopened), SAR_INVALIDPARAMERR);

    // Handles the tree never held.
    const HANDLE never = reinterpret_cast<HANDLE>(0x8FF00000u);
    // A non-null value that was never handed out gets SAR_INVALIDPARAMERR, like a stale handle;
    // SAR_INVALIDHANDLEERR is for null only.
    RunTable(AllWith(never, never, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_CloseContainer(reinterpret_cast<HANDLE>(0xF0110100u)), SAR_INVALIDPARAMERR);
}

}  // namespace
