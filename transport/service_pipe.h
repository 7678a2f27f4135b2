#pragma once
// The library's end of the device-service pipe: starting the service, serving the socket it
// connects to, checking that the peer is the service's own process, one request and reply per
// transaction under the pipe-access mutex, and the key exchange that opens every operation.
//
// Process-wide state: the connected pipe (or none). A failed connection, a failed write or read,
// an end of file or an over-long reply closes the pipe, and the next operation waits for a fresh
// connection (a restarted service).
#include <cstdint>
#include <string>

#include "common/byte_array.h"

// How long ConnectServicePipe waits for the device service to connect.
constexpr int kServicePipeConnectTimeoutMs = 30000;
// How long a transaction waits for the reply (the service may be waiting on the token).
constexpr int kServicePipeReplyTimeoutMs = 120000;

// Test seams: other time-outs (a value <= 0 restores the default).
void SetServicePipeConnectTimeoutMs(int timeoutMs);
void SetServicePipeReplyTimeoutMs(int timeoutMs);

// 0 when the service runs or was asked to start; TR_SYSTEM_ERROR when the service manager cannot
// be reached or no such service is installed; TR_SERVICE_FAILED when its state cannot be read or
// the start request fails (the pipe is then closed).
int EnsureDeviceService(const char* serviceName);

// The socket path made from the device service name of the built-in configuration.
std::string FormatPipeName();

// Creates the listening socket (when there is none); true when it exists.
bool CreateServicePipe();
// True when a connected pipe exists; otherwise creates the socket, waits (with the time-out) for
// the device service, and accepts it only when its process id is the service's main process as
// the service manager reports it. Any failure closes the pipe and gives false.
bool ConnectServicePipe();
// Closes the connection and the listening socket; nothing when there is neither.
void CloseServicePipe();
// True while a connected pipe exists (tests).
bool IsServicePipeConnected();

// One request and its reply, under the pipe-access mutex. The reply is appended to `reply`. 0;
// TR_PIPE_NOT_OPEN; TR_PIPE_WRITE_FAILED; TR_PIPE_READ_FAILED (failure, end of file, time-out,
// or a reply longer than 0x8400 bytes). On a write or read failure the pipe is closed.
int TransactServicePipe(const ByteArray& request, ByteArray& reply);

// Agrees the 16-byte PipeSessionKey of one operation: 0 with `key` (16 bytes of room) and
// `keyLength` = 16 set; TR_PIPE_CONNECT_FAILED, a transaction failure, TR_BAD_REPLY,
// TR_BAD_KEY_EXCHANGE or the service's non-zero result otherwise. The randoms are wiped.
int ExchangePipeSessionKey(uint8_t* key, int32_t* keyLength);
