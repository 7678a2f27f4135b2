/*
 * Turns a CardState into the bytes of a state file and back, in two layers. EncodeBody lets the
 * encoder of each kSections entry fill a writer of its own and joins the results as tag, length
 * and content; FileImage wraps that body in header and digest. Reading goes the other way:
 * OpenFileImage checks the wrapping before DecodeBody hands each section to its decoder.
 * KeepVolatile and then Adopt bring a decoded state into use. Keys lie in these buffers in the
 * clear, hence the wiping.
 */
#include "emulator/saved_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "emulator/saved_state_sections.h"

namespace saved_state {
namespace {

constexpr uint8_t kMagic[8] = {'E', 'T', 'O', 'K', 'S', 'T', 'A', 'T'};

// The families, in the order they are written and must be read. Tags only ever grow.
const StateSection kSections[] = {
    {0x0001, "device", true, EncodeDeviceSection, DecodeDeviceSection, KeepDeviceVolatile},
    {0x0002, "applications", true, EncodeApplicationsSection, DecodeApplicationsSection,
     KeepApplicationsVolatile},
    {0x0003, "files", true, EncodeFilesSection, DecodeFilesSection, nullptr},
    {0x0004, "containers", true, EncodeContainersSection, DecodeContainersSection,
     KeepContainersVolatile},
    {0x0005, "key pairs", false, EncodeKeyPairsSection, DecodeKeyPairsSection, nullptr},
};

bool Sha256(const uint8_t* data, size_t size, uint8_t digest[kDigestSize]) {
    unsigned int length = 0;
    return EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1 &&
           length == kDigestSize;
}

const StateSection* SectionOf(uint16_t tag) {
    for (const StateSection& section : kSections) {
        if (section.tag == tag) return &section;
    }
    return nullptr;
}

}  // namespace

// Growing to the capacity never reallocates, so the cleanse reaches the same storage the content
// lay in. Afterwards the vector is empty but keeps its allocation.
void WipeBytes(std::vector<uint8_t>& bytes) {
    bytes.resize(bytes.capacity());  // the whole storage, also what lies past the content
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

StateWriter::~StateWriter() {
    WipeBytes(bytes_);
}

void StateWriter::U16(uint16_t value) {
    U8(static_cast<uint8_t>(value >> 8));
    U8(static_cast<uint8_t>(value));
}

void StateWriter::U32(uint32_t value) {
    U16(static_cast<uint16_t>(value >> 16));
    U16(static_cast<uint16_t>(value));
}

void StateWriter::Bytes(const uint8_t* data, size_t size) {
    if (size != 0) bytes_.insert(bytes_.end(), data, data + size);
}

// The length takes one byte, so the caller must keep the data to 255 bytes: 300 would be announced
// as 44, and the reader would lose its place.
void StateWriter::Short(const std::vector<uint8_t>& data) {
    U8(static_cast<uint8_t>(data.size()));
    Bytes(data);
}

void StateWriter::Text(const std::string& text) {
    U8(static_cast<uint8_t>(text.size()));
    Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void StateWriter::Long(const std::vector<uint8_t>& data) {
    U32(static_cast<uint32_t>(data.size()));
    Bytes(data);
}

bool StateReader::Fail(const std::string& fault) {
    if (fault_.empty()) fault_ = fault;
    return false;
}

// The size is checked before the copy, so a length read from a damaged file cannot ask for more
// memory than the input holds.
bool StateReader::Bytes(size_t size, std::vector<uint8_t>& out) {
    if (size > in_.remaining()) return Truncated();
    out.assign(in_.data(), in_.data() + size);
    return in_.Skip(size);
}

bool StateReader::Short(size_t minSize, size_t maxSize, std::vector<uint8_t>& out,
                        const char* what) {
    uint8_t size = 0;
    return U8(size) && InRange(size, static_cast<uint32_t>(minSize),
                               static_cast<uint32_t>(maxSize), what) &&
           Bytes(size, out);
}

bool StateReader::Text(size_t minSize, size_t maxSize, std::string& out, const char* what) {
    std::vector<uint8_t> bytes;
    if (!Short(minSize, maxSize, bytes, what)) return false;
    if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr)
        return Fail(std::string(what) + " holds a zero byte");
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool StateReader::Long(size_t maxSize, std::vector<uint8_t>& out, const char* what) {
    uint32_t size = 0;
    return U32(size) && InRange(size, 0, static_cast<uint32_t>(maxSize), what) &&
           Bytes(size, out);
}

bool StateReader::Flag(bool& value, const char* what) {
    uint8_t byte = 0;
    if (!U8(byte) || !InRange(byte, 0, 1, what)) return false;
    value = byte == 1;
    return true;
}

// Both bounds are allowed values: a range of 1 to 15 takes 1 and 15 and refuses 0 and 16.
bool StateReader::InRange(uint32_t value, uint32_t low, uint32_t high, const char* what) {
    if (value >= low && value <= high) return true;
    return Fail(std::string(what) + " out of range (" + std::to_string(value) + ")");
}

bool StateReader::AtEnd(const char* what) {
    if (in_.remaining() == 0) return true;
    return Fail(std::string(what) + ": " + std::to_string(in_.remaining()) + " bytes left over");
}

// The old body is replaced only once every section is encoded; on failure it keeps its content,
// though PINs in the state may already be hashed. Six bytes precede the content of a section: a
// device section with a 16-byte key and the label "ab" has 17 + 3 + 2 = 22 bytes, so it begins 00
// 01 00 00 00 16.
bool EncodeBody(CardState& state, std::vector<uint8_t>& body) {
    StateWriter out;
    for (const StateSection& section : kSections) {
        StateWriter content;
        if (!section.encode(state, content)) return false;
        out.U16(section.tag);
        out.Long(content.Out());
    }
    WipeBytes(body);
    body.swap(out.Out());
    return true;
}

bool DecodeBody(const std::vector<uint8_t>& body, CardState& state, std::string& fault) {
    StateReader in(body.data(), body.size());
    uint32_t lastTag = 0;
    std::vector<uint16_t> seen;
    while (in.Remaining() > 0) {
        uint16_t tag = 0;
        uint32_t size = 0;
        if (!in.U16(tag) || !in.U32(size)) {
            fault = "section header " + in.Fault();
            return false;
        }
        const StateSection* section = SectionOf(tag);
        // Tags must rise strictly, which refuses a repeated section as well: after 3, both 3 and 2
        // fail. The order matters because the containers decoder looks its applications up by
        // AppId, and those come from an earlier section.
        if (section == nullptr || tag <= lastTag) {
            fault = (section == nullptr ? "unknown section " : "section out of order ") +
                    std::to_string(tag);
            return false;
        }
        if (size > in.Remaining()) {
            fault = std::string(section->name) + " section: truncated";
            return false;
        }
        // The decoder gets a reader over its own bytes and cannot run into the next section; AtEnd
        // refuses what it leaves unread. The outer reader has not moved by then, hence the Skip
        // below.
        StateReader content(in.Next(), size);
        if (!section->decode(content, state) || !content.AtEnd("trailing data")) {
            fault = std::string(section->name) + " section: " + content.Fault();
            return false;
        }
        in.Skip(size);
        lastTag = tag;
        seen.push_back(tag);
    }
    // Key pairs may be absent, as the table marks them not required. The other four must appear,
    // so an empty body fails here on the device section.
    for (const StateSection& section : kSections) {
        bool present = false;
        for (uint16_t tag : seen) present = present || tag == section.tag;
        if (section.required && !present) {
            fault = std::string(section.name) + " section missing";
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> FileImage(const std::vector<uint8_t>& body, const SaveId& id) {
    StateWriter out;
    out.Bytes(kMagic, sizeof kMagic);
    out.U16(kVersion);
    out.Bytes(id.data(), id.size());
    out.Long(body);
    uint8_t digest[kDigestSize];
    if (!Sha256(out.Out().data(), out.Out().size(), digest)) return {};
    out.Bytes(digest, sizeof digest);
    std::vector<uint8_t> image;
    image.swap(out.Out());
    return image;
}

bool OpenFileImage(const std::vector<uint8_t>& image, std::vector<uint8_t>& body, SaveId& id,
                   std::string& fault) {
    StateReader in(image.data(), image.size());
    uint8_t magic[sizeof kMagic];
    uint16_t version = 0;
    uint32_t size = 0;
    if (image.size() < sizeof kMagic + 2) {
        fault = "truncated header";
        return false;
    }
    std::memcpy(magic, image.data(), sizeof magic);
    in.Skip(sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
        fault = "not a saved token state (bad magic)";
        return false;
    }
    in.U16(version);
    // Judged before the full header length, so a file of another version is reported as that even
    // when it is shorter than this version's header.
    if (version != kVersion) {
        fault = "unsupported version " + std::to_string(version);
        return false;
    }
    if (image.size() < kHeaderSize) {
        fault = "truncated header";
        return false;
    }
    std::memcpy(id.data(), in.Next(), id.size());
    in.Skip(id.size());
    in.U32(size);
    // The digest size is taken off what remains rather than added to the announced size, where a
    // huge length could wrap on a 32-bit size_t. With 100 bytes after the header the body must be
    // exactly 68: 69 counts as truncated, 60 as 8 bytes past the end.
    if (in.Remaining() < kDigestSize || size > in.Remaining() - kDigestSize) {
        fault = "truncated (body of " + std::to_string(size) + " bytes announced)";
        return false;
    }
    if (in.Remaining() - kDigestSize != size) {
        fault = std::to_string(in.Remaining() - kDigestSize - size) + " bytes past the end";
        return false;
    }
    uint8_t digest[kDigestSize];
    const size_t covered = image.size() - kDigestSize;
    if (!Sha256(image.data(), covered, digest) ||
        CRYPTO_memcmp(digest, image.data() + covered, kDigestSize) != 0) {
        fault = "digest does not match (file altered)";
        return false;
    }
    WipeBytes(body);
    body.assign(in.Next(), in.Next() + size);
    return true;
}

void KeepVolatile(const CardState& from, CardState& to) {
    for (const StateSection& section : kSections) {
        if (section.keepVolatile != nullptr) section.keepVolatile(from, to);
    }
}

// A family that keeps state on CardState itself rather than on its applications moves it here too.
void Adopt(CardState& to, CardState& from) {
    // Buffers and applications change places without a copy, so pointers into the old applications
    // follow them into the other state and die with it. The last two values are copied, so the
    // source keeps its own.
    to.devAuthKey.swap(from.devAuthKey);
    to.label.swap(from.label);
    to.applications.swap(from.applications);
    to.nextAppId = from.nextAppId;
    to.deviceAuthenticated = from.deviceAuthenticated;
}

}  // namespace saved_state
