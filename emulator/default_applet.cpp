#include "emulator/card_applet.h"

namespace {

// A token without a command set: every command is unknown to it.
class UnknownCommandApplet : public CardApplet {
 public:
  std::vector<uint8_t> Process(const std::vector<uint8_t>&) override { return {0x6D, 0x00}; }
};

}  // namespace

std::unique_ptr<CardApplet> MakeDefaultApplet() { return std::make_unique<UnknownCommandApplet>(); }
