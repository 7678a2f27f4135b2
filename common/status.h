#pragma once
// Internal status codes of every layer below the exported functions, the dispatch result record,
// and the one table that turns a status into the interface's SAR_ code.
#include <cstdint>

using InternalStatus = int32_t;

constexpr InternalStatus ST_OK = 0;
constexpr InternalStatus ST_FAILED = -1;
constexpr InternalStatus ST_INVALID_PARAM = 0x8001;
constexpr InternalStatus ST_INVALID_HANDLE = 0x8002;
constexpr InternalStatus ST_INVALID_INDATA = 0x8003;
constexpr InternalStatus ST_NOT_SUPPORTED = 0x8004;
constexpr InternalStatus ST_DEVICE_REMOVED = 0x8005;
constexpr InternalStatus ST_INDEX_WRITE_FAILED = 0x800E;
constexpr InternalStatus ST_RESERVED_801B = 0x801B;
constexpr InternalStatus ST_WRITE_WRONG_PARAM = 0x801D;
constexpr InternalStatus ST_READ_WRONG_PARAM = 0x801E;
constexpr InternalStatus ST_USER_NOT_LOGGED_IN = 0x8026;
constexpr InternalStatus ST_FILE_ALREADY_EXIST = 0x8027;
constexpr InternalStatus ST_FILE_NOT_EXIST = 0x8028;
constexpr InternalStatus ST_PIN_LEN_RANGE = 0x8029;
constexpr InternalStatus ST_NO_ROOM = 0x802A;
constexpr InternalStatus ST_BAD_INPUT = 0x802B;
constexpr InternalStatus ST_APPLICATION_EXISTS = 0x802F;
constexpr InternalStatus ST_APPLICATION_NOT_FOUND = 0x8030;
constexpr InternalStatus ST_BUFFER_TOO_SMALL = 0x8031;
constexpr InternalStatus ST_ALG_NOT_SUPPORTED = 0x8032;
constexpr InternalStatus ST_KEY_NOT_FOUND = 0x8033;
constexpr InternalStatus ST_PIN_LOCKED = 0x8034;
constexpr InternalStatus ST_PIN_INCORRECT = 0x8035;
constexpr InternalStatus ST_UI_UNAVAILABLE = 0x8100;
constexpr InternalStatus ST_UI_CANCELLED = 0x8101;
constexpr InternalStatus ST_CONNECT_FAILED = 0x8108;
constexpr InternalStatus ST_CREATE_APP_DENIED = 0x8300;

// Result record of every dispatch function; the exported function maps `status` and ignores
// `reserved`.
struct CallResult {
    int32_t status = ST_OK;
    int32_t reserved = 0;
};

// The SAR_ code for the record's status (the second word is not read). Unmapped codes, -1,
// status words and transport codes give 0x0A000002.
uint32_t MapStatusToSar(const CallResult& result);
