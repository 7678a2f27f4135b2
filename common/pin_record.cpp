#include "common/pin_record.h"

PinRecord::PinRecord() : pin(kCapacity) {}

PinRecord::PinRecord(const PinRecord& other) : encoded(other.encoded), pin(kCapacity) {
    if (other.pin.Length() != 0) pin.Append(other.pin.Data(), other.pin.Length());
}

PinRecord& PinRecord::operator=(const PinRecord& other) {
    if (this == &other) return *this;
    encoded = other.encoded;
    if (other.pin.Length() <= pin.MaxLength()) {
        pin.Clear();
        if (other.pin.Length() != 0) pin.Append(other.pin.Data(), other.pin.Length());
    }
    return *this;
}

PinRecord::~PinRecord() { pin.Clear(); }

void PinRecord::Assign(const ByteArray& text) {
    encoded = 0;
    // Too long: the record is left empty, never holding an earlier PIN the caller did not give.
    if (text.Length() > kCapacity - 1) {
        pin.Clear();
        return;
    }
    pin.Assign(text);
}

void PinRecord::Wipe() {
    encoded = 0;
    pin.Clear();
}
