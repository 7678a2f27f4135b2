// Bad input on the PIN, application, file, container and certificate functions.
#include "bad_input_table.h"

namespace {

using W = BadInputWorld;
// Expected code for an argument refused for its form. Some rows below spell SAR_INVALIDPARAMERR in
// full; the value compared is the same, so the two spellings are interchangeable.
constexpr ULONG PARAM = SAR_INVALIDPARAMERR;
// Goes to HandleRows together with PARAM as the codes expected for bad handles. Cases that answer
// otherwise are changed afterwards with ExpectFor.
constexpr ULONG HANDLE_ERR = SAR_INVALIDHANDLEERR;
// Ten bytes, so it clears the length check that the 5-byte rows fail and stays far below
// kOverLongPin. Rows that test some other argument pass it so that PIN length cannot be what gets
// refused.
constexpr const char* kPin = "user-pin-0";
// A PIN text longer than a PIN record holds is refused: passed on as an empty PIN it would let
// the cached PIN stand in for it.
constexpr size_t kOverLongPin = 600;
// Has a name of its own so that the over-long rows of the three functions that use it change
// together. It equals the code the 5-byte and empty PIN rows expect.
constexpr ULONG kOverLongPinCode = SAR_PIN_LEN_RANGE;

// The SKF calls take a writable char*, which a pointer to constant text does not convert to, so
// the PIN goes through the world's Text.
char* Pin(W& w) { return w.Text(kPin); }

// Builds the rows but runs none. A row holds a function name, a case name, the expected code and a
// call that takes the world as a parameter. Because the lambdas capture nothing and get w when
// they run, building the list touches neither the token nor an application.
std::vector<BadInputRow> PinRows() {
    // One argument is broken per row and the rest are well formed, so the code points at that
    // argument. SKF knows PIN types 0 and 1, which makes 2 the first value out of range and
    // 0xFFFFFFFF the last. A null PIN expects PARAM while an empty one expects SAR_PIN_LEN_RANGE,
    // so the null test has to stay separate from the length test. The SKF_UnblockPIN rows put kPin
    // in the administrator's place too; their codes concern the form of an argument, not whether
    // the PIN is right.
    std::vector<BadInputRow> rows = {
        {"SKF_ChangePIN", "old PIN null", PARAM,
         [](W& w) { return SKF_ChangePIN(w.app, USER_TYPE, nullptr, Pin(w), w.Len(0)); }},
        {"SKF_ChangePIN", "new PIN null", PARAM,
         [](W& w) { return SKF_ChangePIN(w.app, USER_TYPE, Pin(w), nullptr, w.Len(0)); }},
        {"SKF_ChangePIN", "retries pointer null", PARAM,
         [](W& w) { return SKF_ChangePIN(w.app, USER_TYPE, Pin(w), Pin(w), nullptr); }},
        {"SKF_ChangePIN", "PIN type 2", PARAM,
         [](W& w) { return SKF_ChangePIN(w.app, 2, Pin(w), Pin(w), w.Len(0)); }},
        {"SKF_ChangePIN", "PIN type 0xFFFFFFFF", PARAM,
         [](W& w) { return SKF_ChangePIN(w.app, 0xFFFFFFFFu, Pin(w), Pin(w), w.Len(0)); }},
        {"SKF_ChangePIN", "old PIN of 5 bytes", SAR_PIN_LEN_RANGE,
         [](W& w) { return SKF_ChangePIN(w.app, USER_TYPE, w.Text("12345"), Pin(w), w.Len(0)); }},
        {"SKF_ChangePIN", "empty new PIN", SAR_PIN_LEN_RANGE,
         [](W& w) { return SKF_ChangePIN(w.app, USER_TYPE, Pin(w), w.Text(""), w.Len(0)); }},
        {"SKF_ChangePIN", "over-long old PIN", kOverLongPinCode,
         [](W& w) { return SKF_ChangePIN(w.app, USER_TYPE, w.LongText(kOverLongPin), Pin(w), w.Len(0)); }},
        {"SKF_ChangePIN", "over-long new PIN", kOverLongPinCode,
         [](W& w) { return SKF_ChangePIN(w.app, USER_TYPE, Pin(w), w.LongText(kOverLongPin), w.Len(0)); }},
        {"SKF_GetPINInfo", "maximum pointer null", PARAM,
         [](W& w) { return SKF_GetPINInfo(w.app, USER_TYPE, nullptr, w.Len(0), w.Record<BOOL>()); }},
        {"SKF_GetPINInfo", "remaining pointer null", PARAM,
         [](W& w) { return SKF_GetPINInfo(w.app, USER_TYPE, w.Len(0), nullptr, w.Record<BOOL>()); }},
        {"SKF_GetPINInfo", "default-flag pointer null", PARAM,
         [](W& w) { return SKF_GetPINInfo(w.app, USER_TYPE, w.Len(0), w.Len(0), nullptr); }},
        {"SKF_GetPINInfo", "PIN type 2", PARAM,
         [](W& w) { return SKF_GetPINInfo(w.app, 2, w.Len(0), w.Len(0), w.Record<BOOL>()); }},
        {"SKF_VerifyPIN", "PIN null", PARAM,
         [](W& w) { return SKF_VerifyPIN(w.app, USER_TYPE, nullptr, w.Len(0)); }},
        {"SKF_VerifyPIN", "retries pointer null", PARAM,
         [](W& w) { return SKF_VerifyPIN(w.app, USER_TYPE, Pin(w), nullptr); }},
        {"SKF_VerifyPIN", "PIN type 2", PARAM,
         [](W& w) { return SKF_VerifyPIN(w.app, 2, Pin(w), w.Len(0)); }},
        {"SKF_VerifyPIN", "empty PIN", SAR_PIN_LEN_RANGE,
         [](W& w) { return SKF_VerifyPIN(w.app, USER_TYPE, w.Text(""), w.Len(0)); }},
        {"SKF_VerifyPIN", "PIN of 5 bytes", SAR_PIN_LEN_RANGE,
         [](W& w) { return SKF_VerifyPIN(w.app, USER_TYPE, w.Text("12345"), w.Len(0)); }},
        {"SKF_VerifyPIN", "over-long PIN", kOverLongPinCode,
         [](W& w) { return SKF_VerifyPIN(w.app, USER_TYPE, w.LongText(kOverLongPin), w.Len(0)); }},
        {"SKF_UnblockPIN", "administrator PIN null", PARAM,
         [](W& w) { return SKF_UnblockPIN(w.app, nullptr, Pin(w), w.Len(0)); }},
        {"SKF_UnblockPIN", "new user PIN null", PARAM,
         [](W& w) { return SKF_UnblockPIN(w.app, Pin(w), nullptr, w.Len(0)); }},
        {"SKF_UnblockPIN", "retries pointer null", PARAM,
         [](W& w) { return SKF_UnblockPIN(w.app, Pin(w), Pin(w), nullptr); }},
        {"SKF_UnblockPIN", "administrator PIN of 5 bytes", SAR_PIN_LEN_RANGE,
         [](W& w) { return SKF_UnblockPIN(w.app, w.Text("12345"), Pin(w), w.Len(0)); }},
        {"SKF_UnblockPIN", "empty new user PIN", SAR_PIN_LEN_RANGE,
         [](W& w) { return SKF_UnblockPIN(w.app, Pin(w), w.Text(""), w.Len(0)); }},
        {"SKF_UnblockPIN", "over-long new user PIN", kOverLongPinCode,
         [](W& w) { return SKF_UnblockPIN(w.app, Pin(w), w.LongText(kOverLongPin), w.Len(0)); }},
    };
    // Append extends rows in place. The callable gets the handle under test as h and must pass
    // that on instead of w.app, or the rows would test a good handle.
    Append(rows, HandleRows("SKF_ChangePIN", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                // Old and new PIN differ and both are longer than 5 bytes, so
                                // neither a length check nor a comparison of the two could be the
                                // reason for a refusal.
                                return SKF_ChangePIN(h, USER_TYPE, Pin(w), w.Text("other-pin"), w.Len(0));
                            }));
    // All three output pointers are given, so the null checks from the table cannot answer in
    // place of the handle check.
    Append(rows, HandleRows("SKF_GetPINInfo", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                // The two counters go through Len, which yields a ULONG*, and the
                                // flag through Record<BOOL>, matching the types the call takes.
                                return SKF_GetPINInfo(h, USER_TYPE, w.Len(0), w.Len(0), w.Record<BOOL>());
                            }));
    // The PIN has an acceptable length: with a short one, SAR_PIN_LEN_RANGE could come back before
    // the handle is looked at.
    Append(rows, HandleRows("SKF_VerifyPIN", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_VerifyPIN(h, USER_TYPE, Pin(w), w.Len(0)); }));
    // SKF_UnblockPIN takes no PIN type, so beside the handle just the two PINs and the counter
    // could be at fault, and those are well formed here.
    Append(rows, HandleRows("SKF_UnblockPIN", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                // Eleven bytes of administrator PIN, unlike the table rows, which
                                // put kPin in that place.
                                return SKF_UnblockPIN(h, w.Text("admin-pin-0"), Pin(w), w.Len(0));
                            }));
    // The handle is the sole argument, so this function has no rows in the table above and is
    // covered here alone.
    Append(rows, HandleRows("SKF_ClearSecureState", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W&, HANDLE h) { return SKF_ClearSecureState(h); }));
    return rows;
}

// Covers the calls that work on a device handle, plus SKF_CloseApplication, which takes the
// application handle. Table rows pass the live w.dev and break another argument; the blocks after
// the table keep the arguments good and vary the handle. The rows run after this function has
// returned, so their lambdas may hold copies of its locals but no references to them.
std::vector<BadInputRow> ApplicationRows() {
    // Fixes the one argument that no row varies, the file-creation rights. It captures nothing,
    // and the rows take it by copy through [=]; capturing it with [&] would leave them with a
    // dangling reference once this function returns.
    auto create = [](W&, HANDLE dev, char* name, char* admin, DWORD adminRetries, char* user,
                     DWORD userRetries, HAPPLICATION* out) {
        // The administrator's PIN and retries come before the user's pair. Both PINs are char* and
        // both counts are DWORD, so a swap would still compile and the rows would then test the
        // wrong argument.
        return SKF_CreateApplication(dev, name, admin, adminRetries, user, userRetries,
                                     SECURE_ANYONE_ACCOUNT, out);
    };
    // A null name expects PARAM, an empty one SAR_UNKNOWNERR. Administrator retries of 0 expect
    // PARAM, but 0xFFFFFFFF expects SAR_UNKNOWNERR. Creation refuses a name with
    // SAR_INVALIDPARAMERR at 33 bytes as at 100000, while open and delete answer a 100000-byte
    // name as they answer one no application has. In the list rows the size given to Len equals
    // that given to Out, so the stated capacity is true: 1 and 0 expect SAR_BUFFER_TOO_SMALL. A
    // null list with a good size pointer is the size query and succeeds.
    std::vector<BadInputRow> rows = {
        {"SKF_CreateApplication", "name null", PARAM,
         [=](W& w) { return create(w, w.dev, nullptr, Pin(w), 3, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "administrator PIN null", PARAM,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), nullptr, 3, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "administrator retries 0", PARAM,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), Pin(w), 0, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "user PIN null", PARAM,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), Pin(w), 3, nullptr, 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "user retries 0", PARAM,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), Pin(w), 3, Pin(w), 0, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "handle pointer null", PARAM,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), Pin(w), 3, Pin(w), 3, nullptr); }},
        {"SKF_CreateApplication", "empty name", SAR_UNKNOWNERR,
         [=](W& w) { return create(w, w.dev, w.Text(""), Pin(w), 3, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "name of 33 bytes", SAR_INVALIDPARAMERR,
         [=](W& w) { return create(w, w.dev, w.LongText(33), Pin(w), 3, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "name of 100000 bytes", SAR_INVALIDPARAMERR,
         [=](W& w) { return create(w, w.dev, w.LongText(100000), Pin(w), 3, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "administrator PIN of 100000 bytes", SAR_INVALIDPARAMERR,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), w.LongText(100000), 3, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "user PIN of 100000 bytes", SAR_INVALIDPARAMERR,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), Pin(w), 3, w.LongText(100000), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_CreateApplication", "retries 0xFFFFFFFF", SAR_UNKNOWNERR,
         [=](W& w) { return create(w, w.dev, w.Text("NEW"), Pin(w), 0xFFFFFFFFu, Pin(w), 3, w.Record<HAPPLICATION>()); }},
        {"SKF_EnumApplication", "size pointer null", PARAM,
         [](W& w) { return SKF_EnumApplication(w.dev, reinterpret_cast<LPSTR>(w.Out(64)), nullptr); }},
        {"SKF_EnumApplication", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [&](ULONG* n) { return SKF_EnumApplication(w.dev, nullptr, n); }); }},
        {"SKF_EnumApplication", "a one-byte list buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_EnumApplication(w.dev, reinterpret_cast<LPSTR>(w.Out(1)), w.Len(1)); }},
        {"SKF_EnumApplication", "a list buffer of size 0", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_EnumApplication(w.dev, reinterpret_cast<LPSTR>(w.Out(0)), w.Len(0)); }},
        {"SKF_DeleteApplication", "name null", PARAM,
         [](W& w) { return SKF_DeleteApplication(w.dev, nullptr); }},
        {"SKF_DeleteApplication", "a name no application has", SAR_UNKNOWNERR,
         [](W& w) { return SKF_DeleteApplication(w.dev, w.Text("NOPE")); }},
        {"SKF_DeleteApplication", "empty name", SAR_UNKNOWNERR,
         [](W& w) { return SKF_DeleteApplication(w.dev, w.Text("")); }},
        {"SKF_DeleteApplication", "name of 100000 bytes", SAR_UNKNOWNERR,
         [](W& w) { return SKF_DeleteApplication(w.dev, w.LongText(100000)); }},
        {"SKF_OpenApplication", "name null", PARAM,
         [](W& w) { return SKF_OpenApplication(w.dev, nullptr, w.Record<HAPPLICATION>()); }},
        {"SKF_OpenApplication", "handle pointer null", PARAM,
         [](W& w) { return SKF_OpenApplication(w.dev, w.Text(kBadAppName), nullptr); }},
        {"SKF_OpenApplication", "a name no application has", SAR_UNKNOWNERR,
         [](W& w) { return SKF_OpenApplication(w.dev, w.Text("NOPE"), w.Record<HAPPLICATION>()); }},
        {"SKF_OpenApplication", "name of 100000 bytes", SAR_UNKNOWNERR,
         [](W& w) { return SKF_OpenApplication(w.dev, w.LongText(100000), w.Record<HAPPLICATION>()); }},
    };
    // If one of these device handles were accepted, the application NEW would really be created,
    // since the rest of the call is usable.
    Append(rows, HandleRows("SKF_CreateApplication", HandleKind::Device, HANDLE_ERR, PARAM,
                            [=](W& w, HANDLE h) {
                                // This lambda also holds create by copy, and passes h where the
                                // table rows pass w.dev.
                                return create(w, h, w.Text("NEW"), Pin(w), 3, Pin(w), 3, w.Record<HAPPLICATION>());
                            }));
    // Uses the size-query form, which succeeds on a live device, so a failure comes from the
    // handle.
    Append(rows, HandleRows("SKF_EnumApplication", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_EnumApplication(h, nullptr, w.Len(0)); }));
    // Passes kBadAppName and not NOPE, because an unknown name expects SAR_UNKNOWNERR by itself
    // and would blur what was refused.
    Append(rows, HandleRows("SKF_DeleteApplication", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_DeleteApplication(h, w.Text(kBadAppName)); }));
    // The name and the handle pointer are both usable, since the table expects an error for either
    // one being wrong.
    Append(rows, HandleRows("SKF_OpenApplication", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                return SKF_OpenApplication(h, w.Text(kBadAppName), w.Record<HAPPLICATION>());
                            }));
    // The kind changes from Device to Application, since closing takes the handle that opening
    // gave out. There are no table rows, the handle being the sole argument.
    Append(rows, HandleRows("SKF_CloseApplication", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W&, HANDLE h) { return SKF_CloseApplication(h); }));
    return rows;
}

// The table runs against the live application w.app; after it the handle is varied with good
// names, offsets and lengths. Rows that need an existing file use kBadFileName, rows that need a
// missing one use NOPE, and creation uses NEW, so that SAR_FILE_ALREADY_EXIST arises just where it
// is the point.
std::vector<BadInputRow> FileRows() {
    // Serves as the valid read and write right. The lambdas that use it are written with [=], so
    // they hold no reference to this local after the function returns.
    const ULONG anyone = SECURE_ANYONE_ACCOUNT;
    // Offsets probe 32-bit sums: 0xFFFFFFFF + 8 wraps to 7, which would pass a plain comparison
    // with the file size, yet SAR_UNKNOWNERR is expected. The write at offset 30 would end at 30 +
    // 8 = 38, so the row holds only while the test file is shorter than 38 bytes. Reading 8 bytes
    // into a 1-byte buffer expects SAR_NO_ROOM, whereas a short list buffer in SKF_EnumFiles
    // expects SAR_BUFFER_TOO_SMALL. Rights 0x02 and 0x100 match none of the SECURE_ account
    // values; 0x100 lies just above SECURE_ANYONE_ACCOUNT.
    std::vector<BadInputRow> rows = {
        {"SKF_CreateFile", "name null", PARAM,
         [=](W& w) { return SKF_CreateFile(w.app, nullptr, 16, anyone, anyone); }},
        {"SKF_CreateFile", "empty name", PARAM,
         [=](W& w) { return SKF_CreateFile(w.app, w.Text(""), 16, anyone, anyone); }},
        {"SKF_CreateFile", "name of 33 bytes", PARAM,
         [=](W& w) { return SKF_CreateFile(w.app, w.LongText(33), 16, anyone, anyone); }},
        {"SKF_CreateFile", "name of 100000 bytes", PARAM,
         [=](W& w) { return SKF_CreateFile(w.app, w.LongText(100000), 16, anyone, anyone); }},
        {"SKF_CreateFile", "size 0xFFFFFFFF", SAR_NO_ROOM,
         [=](W& w) { return SKF_CreateFile(w.app, w.Text("NEW"), 0xFFFFFFFFu, anyone, anyone); }},
        {"SKF_CreateFile", "read rights 0x02", PARAM,
         [=](W& w) { return SKF_CreateFile(w.app, w.Text("NEW"), 16, 0x02, anyone); }},
        {"SKF_CreateFile", "write rights 0x100", PARAM,
         [=](W& w) { return SKF_CreateFile(w.app, w.Text("NEW"), 16, anyone, 0x100); }},
        {"SKF_CreateFile", "a name that exists", SAR_FILE_ALREADY_EXIST,
         [=](W& w) { return SKF_CreateFile(w.app, w.Text(kBadFileName), 16, anyone, anyone); }},
        {"SKF_DeleteFile", "name null", PARAM, [](W& w) { return SKF_DeleteFile(w.app, nullptr); }},
        {"SKF_DeleteFile", "a name no file has", SAR_FILE_NOT_EXIST,
         [](W& w) { return SKF_DeleteFile(w.app, w.Text("NOPE")); }},
        {"SKF_DeleteFile", "name of 100000 bytes", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_DeleteFile(w.app, w.LongText(100000)); }},
        {"SKF_EnumFiles", "size pointer null", PARAM,
         [](W& w) { return SKF_EnumFiles(w.app, reinterpret_cast<LPSTR>(w.Out(64)), nullptr); }},
        {"SKF_EnumFiles", "a one-byte list buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_EnumFiles(w.app, reinterpret_cast<LPSTR>(w.Out(1)), w.Len(1)); }},
        {"SKF_EnumFiles", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [&](ULONG* n) { return SKF_EnumFiles(w.app, nullptr, n); }); }},
        {"SKF_GetFileInfo", "name null", PARAM,
         [](W& w) { return SKF_GetFileInfo(w.app, nullptr, w.Record<FILEATTRIBUTE>()); }},
        {"SKF_GetFileInfo", "record null", PARAM,
         [](W& w) { return SKF_GetFileInfo(w.app, w.Text(kBadFileName), nullptr); }},
        {"SKF_GetFileInfo", "a name no file has", SAR_FILE_NOT_EXIST,
         [](W& w) { return SKF_GetFileInfo(w.app, w.Text("NOPE"), w.Record<FILEATTRIBUTE>()); }},
        {"SKF_GetFileInfo", "name of 100000 bytes", SAR_INVALIDPARAMERR,
         [](W& w) { return SKF_GetFileInfo(w.app, w.LongText(100000), w.Record<FILEATTRIBUTE>()); }},
        {"SKF_ReadFile", "name null", PARAM,
         [](W& w) { return SKF_ReadFile(w.app, nullptr, 0, 8, w.Out(8), w.Len(8)); }},
        {"SKF_ReadFile", "output null", PARAM,
         [](W& w) { return SKF_ReadFile(w.app, w.Text(kBadFileName), 0, 8, nullptr, w.Len(8)); }},
        {"SKF_ReadFile", "output-length pointer null", PARAM,
         [](W& w) { return SKF_ReadFile(w.app, w.Text(kBadFileName), 0, 8, w.Out(8), nullptr); }},
        {"SKF_ReadFile", "8 bytes into a 1-byte buffer", SAR_NO_ROOM,
         [](W& w) { return SKF_ReadFile(w.app, w.Text(kBadFileName), 0, 8, w.Out(1), w.Len(1)); }},
        {"SKF_ReadFile", "0xFFFFFFFF bytes into an 8-byte buffer", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ReadFile(w.app, w.Text(kBadFileName), 0, 0xFFFFFFFFu, w.Out(8), w.Len(8)); }},
        {"SKF_ReadFile", "offset 0xFFFFFFFF", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ReadFile(w.app, w.Text(kBadFileName), 0xFFFFFFFFu, 8, w.Out(8), w.Len(8)); }},
        {"SKF_ReadFile", "a name no file has", SAR_FILE_NOT_EXIST,
         [](W& w) { return SKF_ReadFile(w.app, w.Text("NOPE"), 0, 8, w.Out(8), w.Len(8)); }},
        {"SKF_WriteFile", "name null", PARAM,
         [](W& w) { return SKF_WriteFile(w.app, nullptr, 0, w.In(8), 8); }},
        {"SKF_WriteFile", "data null", PARAM,
         [](W& w) { return SKF_WriteFile(w.app, w.Text(kBadFileName), 0, nullptr, 8); }},
        {"SKF_WriteFile", "length 0xFFFFFFFF, 8-byte data", SAR_UNKNOWNERR,
         [](W& w) { return SKF_WriteFile(w.app, w.Text(kBadFileName), 0, w.In(8), 0xFFFFFFFFu); }},
        {"SKF_WriteFile", "offset 0xFFFFFFFF", SAR_UNKNOWNERR,
         [](W& w) { return SKF_WriteFile(w.app, w.Text(kBadFileName), 0xFFFFFFFFu, w.In(8), 8); }},
        {"SKF_WriteFile", "past the end of the file", SAR_UNKNOWNERR,
         [](W& w) { return SKF_WriteFile(w.app, w.Text(kBadFileName), 30, w.In(8), 8); }},
        {"SKF_WriteFile", "a name no file has", SAR_FILE_NOT_EXIST,
         [](W& w) { return SKF_WriteFile(w.app, w.Text("NOPE"), 0, w.In(8), 8); }},
    };
    // Size 16 and the rights are the table's good values and the name is not taken, which leaves
    // the handle as the reason for a refusal.
    Append(rows, HandleRows("SKF_CreateFile", HandleKind::Application, HANDLE_ERR, PARAM,
                            [=](W& w, HANDLE h) { return SKF_CreateFile(h, w.Text("NEW"), 16, anyone, anyone); }));
    // The file named exists, which keeps SAR_FILE_NOT_EXIST from masking the handle check. If a
    // bad handle were accepted, the file that other rows read and write would be gone.
    Append(rows, HandleRows("SKF_DeleteFile", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_DeleteFile(h, w.Text(kBadFileName)); }));
    // Null list and good size pointer, the form that the size-query row expects to succeed on
    // w.app.
    Append(rows, HandleRows("SKF_EnumFiles", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_EnumFiles(h, nullptr, w.Len(0)); }));
    // Name and record are both good, as the table has a row for each of them being null.
    Append(rows, HandleRows("SKF_GetFileInfo", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                return SKF_GetFileInfo(h, w.Text(kBadFileName), w.Record<FILEATTRIBUTE>());
                            }));
    // The wanted length, the buffer and the stated capacity are all 8 here, so SAR_NO_ROOM cannot
    // come first.
    Append(rows, HandleRows("SKF_ReadFile", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                return SKF_ReadFile(h, w.Text(kBadFileName), 0, 8, w.Out(8), w.Len(8));
                            }));
    // Writing 8 bytes from offset 0 stays clear of the past-the-end case in the table, and the
    // data really has the 8 bytes stated.
    Append(rows, HandleRows("SKF_WriteFile", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_WriteFile(h, w.Text(kBadFileName), 0, w.In(8), 8); }));
    return rows;
}

// Two handle levels meet here: functions that name a container take w.app, functions that work on
// an open one take w.sm2 or w.empty. Certificate imports in the table aim at w.empty. Exports use
// w.sm2, whose size query must succeed, and one row exports from w.empty to get the answer for a
// missing certificate. Storing a certificate in w.empty would therefore break that row.
std::vector<BadInputRow> ContainerRows() {
    // Long container names are cut and not refused, so the 100000-byte rows end as a lookup of 32
    // equal letters and expect SAR_UNKNOWNERR, where SKF_CreateFile expects PARAM. Import lengths
    // are ones that narrowing can mangle: 0x80000000 turns negative in a signed 32-bit integer,
    // and 0x1000000 becomes 0 when cut to three bytes. With 16 readable bytes before the page end,
    // a call that read by the stated length would fault instead of returning PARAM.
    std::vector<BadInputRow> rows = {
        {"SKF_CreateContainer", "name null", PARAM,
         [](W& w) { return SKF_CreateContainer(w.app, nullptr, w.Record<HCONTAINER>()); }},
        {"SKF_CreateContainer", "handle pointer null", PARAM,
         [](W& w) { return SKF_CreateContainer(w.app, w.Text("NEW"), nullptr); }},
        {"SKF_CreateContainer", "empty name", SAR_UNKNOWNERR,
         [](W& w) { return SKF_CreateContainer(w.app, w.Text(""), w.Record<HCONTAINER>()); }},
        {"SKF_DeleteContainer", "name null", PARAM,
         [](W& w) { return SKF_DeleteContainer(w.app, nullptr); }},
        // Cut to 32 bytes as create and open cut it; no container has that name.
        {"SKF_DeleteContainer", "name of 100000 bytes", SAR_UNKNOWNERR,
         [](W& w) { return SKF_DeleteContainer(w.app, w.LongText(100000, 'Q')); }},
        {"SKF_OpenContainer", "name null", PARAM,
         [](W& w) { return SKF_OpenContainer(w.app, nullptr, w.Record<HCONTAINER>()); }},
        {"SKF_OpenContainer", "handle pointer null", PARAM,
         [](W& w) { return SKF_OpenContainer(w.app, w.Text("SM2"), nullptr); }},
        {"SKF_OpenContainer", "name of 100000 bytes", SAR_UNKNOWNERR,
         [](W& w) { return SKF_OpenContainer(w.app, w.LongText(100000, 'M'), w.Record<HCONTAINER>()); }},
        {"SKF_EnumContainer", "size pointer null", PARAM,
         [](W& w) { return SKF_EnumContainer(w.app, reinterpret_cast<LPSTR>(w.Out(64)), nullptr); }},
        {"SKF_EnumContainer", "a one-byte list buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_EnumContainer(w.app, reinterpret_cast<LPSTR>(w.Out(1)), w.Len(1)); }},
        {"SKF_EnumContainer", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [&](ULONG* n) { return SKF_EnumContainer(w.app, nullptr, n); }); }},
        {"SKF_ExportCertificate", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [&](ULONG* n) { return SKF_ExportCertificate(w.sm2, TRUE, nullptr, n); }); }},
        {"SKF_GetContainerType", "type pointer null", PARAM,
         [](W& w) { return SKF_GetContainerType(w.sm2, nullptr); }},
        {"SKF_ImportCertificate", "certificate null", PARAM,
         [](W& w) { return SKF_ImportCertificate(w.empty, TRUE, nullptr, 64); }},
        {"SKF_ImportCertificate", "length 0", PARAM,
         [](W& w) { return SKF_ImportCertificate(w.empty, TRUE, w.In(1), 0); }},
        {"SKF_ImportCertificate", "length 0xFFFFFFFF, 64-byte certificate", PARAM,
         [](W& w) { return SKF_ImportCertificate(w.empty, TRUE, w.In(64), 0xFFFFFFFFu); }},
        // Lengths above what one command carries, the bytes given ending at an unreadable page:
        // refused before any of them is read.
        {"SKF_ImportCertificate", "length 0x80000000, 16 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_ImportCertificate(w.empty, TRUE, w.AtPageEnd(16, 0x30), 0x80000000u); }},
        {"SKF_ImportCertificate", "length 0x1000000, 16 bytes before an unreadable page", PARAM,
         [](W& w) { return SKF_ImportCertificate(w.empty, TRUE, w.AtPageEnd(16, 0x30), 0x1000000u); }},
        {"SKF_ExportCertificate", "length pointer null", PARAM,
         [](W& w) { return SKF_ExportCertificate(w.sm2, TRUE, w.Out(64), nullptr); }},
        {"SKF_ExportCertificate", "a one-byte buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_ExportCertificate(w.sm2, TRUE, w.Out(1), w.Len(1)); }},
        {"SKF_ExportCertificate", "a container without a certificate", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ExportCertificate(w.empty, TRUE, w.Out(64), w.Len(64)); }},
    };
    // A real name is given, because a null one expects PARAM, a code that is also passed to
    // HandleRows, and an empty one expects SAR_UNKNOWNERR.
    Append(rows, HandleRows("SKF_CreateContainer", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_CreateContainer(h, w.Text("NEW"), w.Record<HCONTAINER>()); }));
    // Uses a known container name and not an invented one, so that a failed lookup of the name is
    // not mistaken for a refused handle.
    Append(rows, HandleRows("SKF_DeleteContainer", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_DeleteContainer(h, w.Text(kBadEmptyContainer)); }));
    // Name and output pointer are both given, so the null checks in the table cannot answer in
    // place of the handle check.
    Append(rows, HandleRows("SKF_OpenContainer", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_OpenContainer(h, w.Text("CLOSED"), w.Record<HCONTAINER>()); }));
    // The null list makes this a size query, so no buffer size can cause SAR_BUFFER_TOO_SMALL.
    Append(rows, HandleRows("SKF_EnumContainer", HandleKind::Application, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_EnumContainer(h, nullptr, w.Len(0)); }));
    // From here on the kind is Container, and the cases include handles below a live application,
    // such as a closed container. This block first gives closing the common codes; the lines after
    // it replace some of them.
    Append(rows, HandleRows("SKF_CloseContainer", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W&, HANDLE h) { return SKF_CloseContainer(h); }));
    // Documented: below a live application, closing a container it has not open does nothing.
    ExpectFor(rows, "SKF_CloseContainer", "free slot", SAR_OK);
    // ExpectFor changes rows already in the list, matching function name and case name, so it has
    // to follow the Append above. This case amounts to a second close, and the repeat still
    // answers SAR_OK.
    ExpectFor(rows, "SKF_CloseContainer", "closed container", SAR_OK);
    // An application handle is of the wrong kind for this call, yet it answers SAR_OK as well. The
    // other container functions below get no such exception.
    ExpectFor(rows, "SKF_CloseContainer", "application handle", SAR_OK);
    // A good type pointer is given, since the null one is the table's case for this function.
    Append(rows, HandleRows("SKF_GetContainerType", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GetContainerType(h, w.Len(0)); }));
    // The input is 64 bytes of 0x30, the tag that opens a DER certificate, with a matching length,
    // so neither missing data nor a wrong length can be the reason. The flag is FALSE here and
    // TRUE in the table.
    Append(rows, HandleRows("SKF_ImportCertificate", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ImportCertificate(h, FALSE, w.In(64, 0x30), 64); }));
    // A bad handle is refused before the certificate is read.
    Append(rows, Noted(HandleRows("SKF_ImportCertificate", HandleKind::Container, HANDLE_ERR, PARAM,
                                  [](W& w, HANDLE h) { return SKF_ImportCertificate(h, FALSE, w.AtPageEnd(16, 0x30), 64); }),
                       ", length 64, 16 bytes before an unreadable page"));
    // Buffer and stated size agree at 64 bytes. Even if that were too small for a certificate, the
    // rows expect the handle to be refused first.
    Append(rows, HandleRows("SKF_ExportCertificate", HandleKind::Container, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_ExportCertificate(h, TRUE, w.Out(64), w.Len(64)); }));
    return rows;
}

// Constructed during static initialisation, which makes the rows known before the tests run. The
// string must equal the one given to RunFamily below.
BadInputRegistration pins("pins", PinRows);
// The variable is not used by name again; its constructor does the work, so removing it as unused
// would take the family away.
BadInputRegistration applications("applications", ApplicationRows);
BadInputRegistration files("files", FileRows);
// Brings in the certificate functions as well, since ContainerRows holds both.
BadInputRegistration containers("containers", ContainerRows);

// Adds nothing to BadInputTest; it gives the tests a suite name of their own, by which GoogleTest
// reports and filters them.
class BadInputApplicationTest : public BadInputTest {};

// Without a login, so that an empty PIN finds no cached PIN to fall back on.
TEST_F(BadInputApplicationTest, PinFunctions) { RunFamily("pins", false); }
// The second argument is left at its default, unlike in PinFunctions, since no row here turns on a
// cached PIN being absent.
TEST_F(BadInputApplicationTest, ApplicationFunctions) { RunFamily("applications"); }
// One GoogleTest case runs the whole family, so a failing row has to be found by its function and
// case names.
TEST_F(BadInputApplicationTest, FileFunctions) { RunFamily("files"); }
TEST_F(BadInputApplicationTest, ContainerAndCertificateFunctions) { RunFamily("containers"); }

}  // namespace
