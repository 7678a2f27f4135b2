#pragma once
// The code a command function passes up when the token could not be reached at all (no status
// word came back). The object operations test for it without reaching below the command layer;
// a test checks that it equals the transport's own code.
constexpr int EXCHANGE_FAILED = 0x10000040;
