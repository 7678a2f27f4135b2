#pragma once
// The emulated tokens across fork() (platform/fork_guard.h): before the fork every device set's
// lock is taken, then every token's lock with its applet's, so no thread is inside a token; after
// it they are let go in the parent and in the child. A child thus starts with the tokens as they
// were between two requests: it may go on using them, or open them anew.
//
// The order is the one the tokens' own calls take them in: a set's lock before the tokens (a set
// makes its tokens under its lock), a token's lock before its applet's (a request runs the applet
// under the token's lock). No thread holds two sets' or two tokens' locks at once.
class EmulatedDeviceSet;
class EmulatedToken;

// Called by the sets' and tokens' constructors and destructors.
void EnterEmulatedDeviceSet(EmulatedDeviceSet* set);
void LeaveEmulatedDeviceSet(EmulatedDeviceSet* set);
void EnterEmulatedToken(EmulatedToken* token);
void LeaveEmulatedToken(EmulatedToken* token);
