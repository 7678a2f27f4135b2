// Bad input on the device functions, and the check that every export has rows in the table.
#include <set>

#include "bad_input_table.h"
#include "skf/export_table.h"

namespace {

using W = BadInputWorld;
constexpr ULONG PARAM = SAR_INVALIDPARAMERR;
constexpr ULONG HANDLE_ERR = SAR_INVALIDHANDLEERR;

std::vector<BadInputRow> DeviceRows() {
    // A null list buffer asks SKF_EnumDev for the size, so the size-0 row passes w.Out(0) instead
    // and expects SAR_BUFFER_TOO_SMALL. SKF_WaitForDevEvent is a blocking call, so its null checks
    // must come before the wait or the test would hang. The lock, unlock and close rows expect
    // SAR_OK for handles that are not live, so callers cannot use these functions to find out
    // whether a handle is good. A label holds at most 32 bytes, which makes 33 the shortest one
    // that is too long.
    std::vector<BadInputRow> rows = {
        {"SKF_EnumDev", "size pointer null", PARAM,
         [](W& w) { return SKF_EnumDev(TRUE, reinterpret_cast<LPSTR>(w.Out(64)), nullptr); }},
        {"SKF_EnumDev", "a one-byte list buffer", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_EnumDev(TRUE, reinterpret_cast<LPSTR>(w.Out(1)), w.Len(1)); }},
        {"SKF_EnumDev", "a list buffer of size 0", SAR_BUFFER_TOO_SMALL,
         [](W& w) { return SKF_EnumDev(FALSE, reinterpret_cast<LPSTR>(w.Out(0)), w.Len(0)); }},
        {"SKF_EnumDev", "size query", SAR_OK,
         [](W& w) { return SizeQuery(w, [](ULONG* n) { return SKF_EnumDev(TRUE, nullptr, n); }); }},
        {"SKF_GenRandom", "0 bytes into a 1-byte buffer", SAR_OK,
         [](W& w) { return SKF_GenRandom(w.dev, w.Out(1), 0); }},
        {"SKF_WaitForDevEvent", "name buffer null", PARAM,
         [](W& w) { return SKF_WaitForDevEvent(nullptr, w.Len(64), w.Len(0)); }},
        {"SKF_WaitForDevEvent", "name-length pointer null", PARAM,
         [](W& w) { return SKF_WaitForDevEvent(reinterpret_cast<LPSTR>(w.Out(64)), nullptr, w.Len(0)); }},
        {"SKF_WaitForDevEvent", "event pointer null", PARAM,
         [](W& w) { return SKF_WaitForDevEvent(reinterpret_cast<LPSTR>(w.Out(64)), w.Len(64), nullptr); }},
        // Documented to do nothing and succeed whatever they are given.
        {"SKF_CancelWaitForDevEvent", "no wait running: does nothing", SAR_OK,
         [](W&) { return SKF_CancelWaitForDevEvent(); }},
        {"SKF_LockDev", "never-held handle: does nothing", SAR_OK,
         [](W&) { return SKF_LockDev(W::Raw(0x8FF00000u), 0xFFFFFFFFu); }},
        {"SKF_UnlockDev", "never-held handle: does nothing", SAR_OK,
         [](W&) { return SKF_UnlockDev(W::Raw(0x8FF00000u)); }},
        {"SKF_CloseHandle", "never-held handle: does nothing", SAR_OK,
         [](W&) { return SKF_CloseHandle(W::Raw(0x8FF00000u)); }},
        {"SKF_CloseHandle", "zero handle: does nothing", SAR_OK,
         [](W&) { return SKF_CloseHandle(nullptr); }},
        {"SKF_CloseHandle", "released session key: does nothing", SAR_OK,
         [](W& w) { return SKF_CloseHandle(w.closedKey); }},
        {"SKF_ConnectDev", "name null", PARAM,
         [](W& w) { return SKF_ConnectDev(nullptr, w.Record<DEVHANDLE>()); }},
        {"SKF_ConnectDev", "handle pointer null", PARAM,
         [](W& w) { return SKF_ConnectDev(w.Text("/emulated/none"), nullptr); }},
        {"SKF_ConnectDev", "a name no token has", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ConnectDev(w.Text("/emulated/none"), w.Record<DEVHANDLE>()); }},
        {"SKF_ConnectDev", "an empty name", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ConnectDev(w.Text(""), w.Record<DEVHANDLE>()); }},
        {"SKF_ConnectDev", "a name of 200000 bytes", SAR_UNKNOWNERR,
         [](W& w) { return SKF_ConnectDev(w.LongText(200000), w.Record<DEVHANDLE>()); }},
        {"SKF_GetDevState", "name null", PARAM,
         [](W& w) { return SKF_GetDevState(nullptr, w.Len(0)); }},
        {"SKF_GetDevState", "state pointer null", PARAM,
         [](W& w) { return SKF_GetDevState(w.Text("/emulated/none"), nullptr); }},
        // Documented: the state of an unknown name is "absent", with SAR_OK.
        {"SKF_GetDevState", "a name of 200000 bytes: absent", SAR_OK,
         [](W& w) {
             // Starts the state at 0xFF because DEV_ABSENT_STATE is 0: from a start of 0, a call
             // that never wrote the state would pass.
             ULONG* state = w.Len(0xFFu);
             const ULONG rv = SKF_GetDevState(w.LongText(200000), state);
             // Folds two checks into the single code a row can return. If the call gives SAR_OK
             // but leaves 0xFF in place, the row yields SAR_FAIL and misses its expected SAR_OK.
             // An error from the call is passed on unchanged.
             return rv == SAR_OK && *state != DEV_ABSENT_STATE ? SAR_FAIL : rv;
         }},
        {"SKF_SetLabel", "label null", PARAM, [](W& w) { return SKF_SetLabel(w.dev, nullptr); }},
        {"SKF_SetLabel", "empty label", PARAM, [](W& w) { return SKF_SetLabel(w.dev, w.Text("")); }},
        {"SKF_SetLabel", "label of 33 bytes", PARAM,
         [](W& w) { return SKF_SetLabel(w.dev, w.LongText(33)); }},
        {"SKF_SetLabel", "label of 100000 bytes", PARAM,
         [](W& w) { return SKF_SetLabel(w.dev, w.LongText(100000)); }},
        {"SKF_GetDevInfo", "record null", PARAM, [](W& w) { return SKF_GetDevInfo(w.dev, nullptr); }},
        {"SKF_DevAuth", "data null", PARAM, [](W& w) { return SKF_DevAuth(w.dev, nullptr, 16); }},
        {"SKF_DevAuth", "length 0", PARAM, [](W& w) { return SKF_DevAuth(w.dev, w.In(1), 0); }},
        {"SKF_DevAuth", "length 1", PARAM, [](W& w) { return SKF_DevAuth(w.dev, w.In(1), 1); }},
        {"SKF_DevAuth", "length 17", PARAM, [](W& w) { return SKF_DevAuth(w.dev, w.In(17), 17); }},
        {"SKF_DevAuth", "length 0xFFFFFFFF, 1-byte data", PARAM,
         [](W& w) { return SKF_DevAuth(w.dev, w.In(1), 0xFFFFFFFFu); }},
        {"SKF_ChangeDevAuthKey", "old key null", PARAM,
         [](W& w) { return SKF_ChangeDevAuthKey(w.dev, nullptr, 16, w.In(16), 16); }},
        {"SKF_ChangeDevAuthKey", "old key length 0", PARAM,
         [](W& w) { return SKF_ChangeDevAuthKey(w.dev, w.In(1), 0, w.In(16), 16); }},
        {"SKF_ChangeDevAuthKey", "old key length 1", PARAM,
         [](W& w) { return SKF_ChangeDevAuthKey(w.dev, w.In(1), 1, w.In(16), 16); }},
        {"SKF_ChangeDevAuthKey", "old key length 0xFFFFFFFF, 1-byte key", PARAM,
         [](W& w) { return SKF_ChangeDevAuthKey(w.dev, w.In(1), 0xFFFFFFFFu, w.In(16), 16); }},
        {"SKF_ChangeDevAuthKey", "new key null", PARAM,
         [](W& w) {
             // The old key is the factory key and not filler bytes, so that the new key is the
             // only fault. With a wrong old key the call could fail for that reason, and the row
             // would say nothing about the new key. The vector lives until the call has returned,
             // which keeps the raw pointer valid.
             std::vector<uint8_t> key = FactoryDevAuthKey();
             return SKF_ChangeDevAuthKey(w.dev, key.data(), 16, nullptr, 16);
         }},
        {"SKF_ChangeDevAuthKey", "new key length 0", PARAM,
         [](W& w) {
             // The new key is a real one-byte buffer here, which keeps length 0 apart from the
             // null pointer.
             std::vector<uint8_t> key = FactoryDevAuthKey();
             return SKF_ChangeDevAuthKey(w.dev, key.data(), 16, w.In(1), 0);
         }},
        {"SKF_ChangeDevAuthKey", "new key length 1", PARAM,
         [](W& w) {
             std::vector<uint8_t> key = FactoryDevAuthKey();
             return SKF_ChangeDevAuthKey(w.dev, key.data(), 16, w.In(1), 1);
         }},
        {"SKF_ChangeDevAuthKey", "new key length 0xFFFFFFFF, 1-byte key", PARAM,
         [](W& w) {
             // One byte stands behind a claimed length of 0xFFFFFFFF, so the length has to be
             // refused before the key is read.
             std::vector<uint8_t> key = FactoryDevAuthKey();
             return SKF_ChangeDevAuthKey(w.dev, key.data(), 16, w.In(1), 0xFFFFFFFFu);
         }},
        {"SKF_GenRandom", "buffer null", PARAM, [](W& w) { return SKF_GenRandom(w.dev, nullptr, 8); }},
        {"SKF_Transmit", "command null", PARAM,
         [](W& w) { return SKF_Transmit(w.dev, nullptr, 5, w.Out(64), w.Len(64)); }},
        {"SKF_Transmit", "output-length pointer null", PARAM,
         [](W& w) { return SKF_Transmit(w.dev, w.In(5), 5, w.Out(64), nullptr); }},
        {"SKF_Transmit", "command length 0", PARAM,
         [](W& w) { return SKF_Transmit(w.dev, w.In(1), 0, w.Out(64), w.Len(64)); }},
        {"SKF_Transmit", "command length 1", PARAM,
         [](W& w) { return SKF_Transmit(w.dev, w.In(1), 1, w.Out(64), w.Len(64)); }},
        {"SKF_Transmit", "command length 0xFFFFFFFF, 5-byte command", PARAM,
         [](W& w) { return SKF_Transmit(w.dev, w.In(5), 0xFFFFFFFFu, w.Out(64), w.Len(64)); }},
    };
    // Both expected codes are HANDLE_ERR: the handle is the only argument, and this call has no
    // PARAM case in the table.
    Append(rows, HandleRows("SKF_DisConnectDev", HandleKind::Device, HANDLE_ERR, HANDLE_ERR,
                            [](W&, HANDLE h) { return SKF_DisConnectDev(h); }));
    // SKF_SetLabel, SKF_GetDevInfo and SKF_Transmit expect PARAM in both places, where
    // SKF_DevAuth, SKF_ChangeDevAuthKey and SKF_GenRandom tell HANDLE_ERR and PARAM apart. A
    // handle check shared by all of them would have to keep that difference.
    Append(rows, HandleRows("SKF_SetLabel", HandleKind::Device, PARAM, PARAM,
                            [](W& w, HANDLE h) { return SKF_SetLabel(h, w.Text("new label")); }));
    Append(rows, HandleRows("SKF_GetDevInfo", HandleKind::Device, PARAM, PARAM,
                            [](W& w, HANDLE h) { return SKF_GetDevInfo(h, w.Record<DEVINFO>()); }));
    // The rows above refuse lengths 0, 1 and 17; 16 is used here so that the length is not what
    // fails.
    Append(rows, HandleRows("SKF_DevAuth", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_DevAuth(h, w.In(16), 16); }));
    Append(rows, HandleRows("SKF_ChangeDevAuthKey", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) {
                                std::vector<uint8_t> key = FactoryDevAuthKey();
                                return SKF_ChangeDevAuthKey(h, key.data(), 16, w.In(16), 16);
                            }));
    Append(rows, HandleRows("SKF_GenRandom", HandleKind::Device, HANDLE_ERR, PARAM,
                            [](W& w, HANDLE h) { return SKF_GenRandom(h, w.Out(8), 8); }));
    Append(rows, HandleRows("SKF_Transmit", HandleKind::Device, PARAM, PARAM, [](W& w, HANDLE h) {
               // Filled with zeros, so the bytes not set below stay 0. The finished command is 00
               // 84 00 00 08, the ISO 7816 GET CHALLENGE for 8 random bytes. It is well formed,
               // and 64 bytes of output leave room for the 8 bytes and the two status bytes, so
               // the handle is the only fault.
               BYTE* command = w.In(5, 0);
               command[1] = 0x84;
               command[4] = 8;
               return SKF_Transmit(h, command, 5, w.Out(64), w.Len(64));
           }));
    return rows;
}

// As a namespace-scope object this is constructed before the tests run, so both RunFamily and the
// coverage test below can find the family.
BadInputRegistration registered("device", DeviceRows);

class BadInputDeviceTest : public BadInputTest {};

TEST_F(BadInputDeviceTest, DeviceFunctions) { RunFamily("device"); }

// Every export of the table has rows, and every row names an export of the table.
TEST(BadInputTable, EveryExportHasRows) {
    // Holds names as std::string so that they compare by text. The many rows of one export fold
    // into one entry.
    std::set<std::string> covered;
    for (const BadInputFamily& family : BadInputFamilies()) {
        // Only builds the rows and calls none of them, so this test needs no fixture and no
        // device.
        for (const BadInputRow& row : family.make()) {
            // Ordinal 0 means the name is not in the export table. This catches a misspelt row
            // name even when other rows spell the same export correctly.
            EXPECT_NE(skf_export_table::OrdinalOf(row.exportName), 0u)
                << row.exportName << " is no export (" << family.name << ")";
            covered.insert(row.exportName);
        }
    }
    // The other direction: a newly added export fails here until some family has a row for it.
    // Rows from all registered families count, so the files that register them must be linked into
    // the same test program.
    for (const SkfExportEntry& e : kSkfExports) {
        EXPECT_TRUE(covered.count(e.name) != 0) << e.name << " has no row in the bad-input table";
    }
}

}  // namespace
