#pragma once
// The hook through which the token's command set (class 0x80) is plugged into an emulated token.
// The token core itself answers the vendor link commands, the secure channel (read public key,
// install channel key, wrapped commands), GET RESPONSE and the model command; every other plain
// APDU, after unwrapping, goes to the token's applet.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What an applet may see of the token it runs in.
class AppletHost {
 public:
  virtual ~AppletHost() = default;
  // The token's device path and USB identifier as the device set shows them.
  virtual std::string DevicePath() const = 0;
  virtual std::string UsbId() const = 0;
  // A number that tells the tokens of one process apart (stable for the token's life).
  virtual uint32_t SerialNumber() const = 0;
  // The token's RSA public modulus, 128 bytes, most significant byte first (exponent 65537).
  virtual std::vector<uint8_t> PublicModulus() const = 0;
  // The raw RSA private operation input^d mod n: input and output 128 bytes, most significant
  // byte first. False when the input is not 128 bytes or not below the modulus.
  virtual bool RsaPrivateRaw(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const = 0;
};

class CardApplet {
 public:
  virtual ~CardApplet() = default;
  // Called when the applet is set into a token; `host` outlives the applet.
  virtual void Attach(AppletHost& host) { (void)host; }
  // Called when the token is taken out and put back in (power lost): volatile state goes.
  virtual void PowerCycle() {}
  // One plain command APDU; returns the answer data followed by SW1 SW2.
  virtual std::vector<uint8_t> Process(const std::vector<uint8_t>& plainApdu) = 0;
  // Around fork() (emulated_fork.h), with the token's lock held: an applet with a lock of its
  // own takes it, and lets it go after the fork, in the parent and in the child alike.
  virtual void LockForFork() {}
  virtual void UnlockAfterFork() {}
};

// The applet a fresh token carries: 6D 00 to every command.
std::unique_ptr<CardApplet> MakeDefaultApplet();
