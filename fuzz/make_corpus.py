#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.

The seeds are the tests' own cases in each target's input layout (see the comment above each
target's LLVMFuzzerTestOneInput). Run it again after changing a layout; the files are checked in.
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
OK = b"\x90\x00"


def piece(data):
    return struct.pack(">H", len(data)) + data


def tlv(tag, value):
    return struct.pack("<II", tag, len(value)) + value


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def seq(n, start=0):
    return bytes((start + i) & 0xFF for i in range(n))


# --- TLV items and bodies
write("fuzz_tlv", "one_item", tlv(7, b"abc"))
write("fuzz_tlv", "two_items", tlv(8, b"0") + tlv(4, b"\x01\x00\x00\x00"))
write("fuzz_tlv", "empty_value", tlv(5, b"") + tlv(7, b"x"))
write("fuzz_tlv", "truncated", tlv(7, b"abcdef")[:-2])
write("fuzz_tlv", "huge_length", struct.pack("<II", 1, 0xFFFFFFFF) + b"xy")

# --- device-service messages: flag byte (bit 0 scrambled, then the 16-byte key), the wire form
KEY = bytes([0x5B, 0x58, 0x59, 0x5E, 0x5F, 0x5C, 0x5D, 0x52, 0x53, 0x50, 0x51, 0x56, 0x57, 0x54, 0x55, 0x4A])


def message(code, items, key=None):
    body = b"".join(items)
    if key:
        body = bytes(b ^ key[i % 16] for i, b in enumerate(body))
    return tlv(code, body)


desc = b"/emulated/sg0|1|vid_1ea8&pid_c011"
write("fuzz_pipe_message", "key_exchange_request", b"\x00" + message(0x100B, [tlv(7, seq(16, 1))]))
write("fuzz_pipe_message", "key_exchange_reply", b"\x00" + message(0x100C, [tlv(8, b"0"), tlv(7, b"\x5a" * 16)]))
write("fuzz_pipe_message", "open_reply_scrambled",
      b"\x01" + KEY + message(0x1004, [tlv(8, b"0"), tlv(4, b"\x01\x00\x00\x00")], KEY))
write("fuzz_pipe_message", "connect_reply_scrambled",
      b"\x01" + KEY + message(0x100A, [tlv(8, b"0"), tlv(4, b"\x01\x00\x00\x00"), tlv(5, seq(16)), tlv(6, seq(128))], KEY))
write("fuzz_pipe_message", "exchange_reply_negative",
      b"\x01" + KEY + message(0x1008, [tlv(8, b"-2147483648"), tlv(7, b"")], KEY))
write("fuzz_pipe_message", "open_request", b"\x00" + message(0x1003, [tlv(1, desc)]))

# --- PIN decoding: selector byte (even Base64 alone, odd encoded record), the text
write("fuzz_pin_decode", "plain", b"\x00QUJD")
write("fuzz_pin_decode", "fill", b"\x00QUI=")
write("fuzz_pin_decode", "fill_two", b"\x00QQ==")
write("fuzz_pin_decode", "line_breaks", b"\x00QU\r\nJD\nRA==")
write("fuzz_pin_decode", "invalid", b"\x00QU*D")
import base64  # noqa: E402
write("fuzz_pin_decode", "long", b"\x00" + base64.b64encode(seq(384)) + base64.b64encode(seq(200)))
write("fuzz_pin_decode", "record_key_only", b"\x01" + base64.b64encode(seq(128, 7)))
write("fuzz_pin_decode", "record_six", b"\x01" + base64.b64encode(seq(128 + 48, 9)))
write("fuzz_pin_decode", "record_ragged", b"\x01" + base64.b64encode(seq(128 + 5, 3)))

# --- channel answers: mode byte, command piece, answer pieces
cmd = piece(b"\x80\x04\x00\x00\x00")
write("fuzz_channel_answer", "sealed_ok", bytes([0x08]) + cmd + piece(seq(20) + OK))
write("fuzz_channel_answer", "sealed_inner_error", bytes([0x08]) + cmd + piece(b"\x6a\x88"))
write("fuzz_channel_answer", "sealed_chain", bytes([0x08]) + cmd + piece(b"\x61\x10") + piece(seq(16) + OK))
write("fuzz_channel_answer", "raw_bad_padding", bytes([0x00]) + cmd + piece(seq(16) + OK))
write("fuzz_channel_answer", "plain_chain", bytes([0x01]) + cmd + piece(b"\x61\x08") + piece(seq(8) + OK))
write("fuzz_channel_answer", "plain_endless", bytes([0x01]) + cmd + piece(b"\x61\x00") * 18)
write("fuzz_channel_answer", "setup_exchange", bytes([0x02]) + cmd + piece(b"\x61\x80") + piece(seq(128) + OK))
write("fuzz_channel_answer", "connect_no_channel",
      bytes([0x03]) + piece(b"") + piece(seq(13)) + piece(OK) + piece(b"\x6d\x00") + piece(b"\x6d\x00"))
write("fuzz_channel_answer", "connect_short_key",
      bytes([0x03]) + piece(b"") + piece(seq(13)) + piece(OK) + piece(seq(64) + OK))
write("fuzz_channel_answer", "connect_channel",
      bytes([0x03]) + piece(b"") + piece(seq(13)) + piece(OK) + piece(bytes([0xC5] * 127 + [0x01]) + OK) + piece(OK)
      + piece(seq(24) + OK))
write("fuzz_channel_answer", "decrypt_alone", bytes([0x04]) + piece(seq(16)) + piece(seq(16)))
write("fuzz_channel_answer", "info_block", bytes([0x05]) + piece(b"") + piece(seq(64)))

# --- token answers: command index, variant, answer pieces (one per response read)
RANDOM = piece(seq(8, 0xA0) + OK)
answers = {
    0: [seq(294)], 3: [b"\x05\x03\x01"], 6: [b"APP\x00BANK\x00\x00"], 8: [seq(10)], 10: [seq(8)],
    11: None, 12: None, 13: None, 14: None, 17: [b"file1\x00\x00"], 18: [seq(12)], 19: [seq(256)] * 3,
    21: [b"\x00\x07"], 22: [b"\x00\x07"], 24: [b"c1\x00c2\x00\x00"], 26: [b"\x02" + seq(16)],
    28: [seq(40)], 31: [seq(128)], 32: [seq(16)], 33: [seq(128)], 36: [seq(64)], 37: [seq(180)],
    38: [seq(16)], 39: [seq(130)], 40: [seq(130)], 41: [b"\x00\x09"], 42: [seq(132)], 43: [b"\x00\x09"],
    44: [b"\x00\x09"], 46: [seq(32)], 47: [seq(32)], 48: [seq(16)], 50: [seq(32)], 51: [seq(32)],
    52: [seq(16)], 53: [seq(8)], 54: [seq(294)], 55: [seq(8)] * 40, 56: [seq(8)], 57: [b"APP\x00\x00"],
    58: [seq(10)], 59: [b"\x05\x03\x01"], 60: None,
}
table1 = b"\x00\x02\x00\x01" + bytes(836)
table4 = b"\x00\x02\x00\x00" + b"key".ljust(32, b"\x00") + bytes(74 + 220)
answers.update({
    61: [b"f1\x00f2\x00\x00"] * 2, 62: [struct.pack(">III", 100, 0xFF, 0x11)], 63: [seq(256)] * 4,
    64: [b"\x00\x07", b""] + [table1[i:i + 256] for i in range(0, 840, 256)] + [b""],
    65: [b"c1\x00\x00"] * 2, 66: [b"\x00\x00\x00\x10" + seq(16)] * 2, 67: [b"\x02" + seq(16)],
    68: [table1[i:i + 256] for i in range(0, 840, 256)],
    69: [table4[i:i + 256] for i in range(0, 330, 256)],
    70: [table1[i:i + 256] for i in range(0, 840, 256)] + [b""],
})
for index in range(71):
    script = answers.get(index, [b""])
    if script is None:  # a secret-carrying command: the challenge, then the command's answer
        body = RANDOM + piece(OK) + piece(b"\x05\x03\x00" + OK)
    else:
        body = b"".join(piece(a + OK) for a in script)
    write("fuzz_token_answer", "command_%02d" % index, bytes([index, 0x11]) + body)
write("fuzz_token_answer", "public_key_rsa1024", bytes([42, 0x00]) + piece(seq(136) + OK))
write("fuzz_token_answer", "public_key_rsa2048", bytes([42, 0x01]) + piece(seq(264) + OK))
write("fuzz_token_answer", "export_certificate_short", bytes([28, 0x00]) + piece(b"\x00\x01" + OK))
write("fuzz_token_answer", "read_file_error", bytes([19, 0x05]) + piece(seq(256) + OK) + piece(b"\x6a\x82"))
write("fuzz_token_answer", "import_session_key_sm2", bytes([43, 0xFF]) + piece(b"\x00\x09" + OK))

# --- the card applet: set-up byte, then records (kind byte, piece)
def rec(kind, data=b""):
    return bytes([kind]) + piece(data)


app = b"\x00\x01"
write("fuzz_card_applet", "device_info", b"\x00" + rec(0, b"\x80\x04\x00\x00\x00") + rec(0, b"\x80\x50\x00\x00\x08"))
write("fuzz_card_applet", "label_in_channel", b"\x01" + rec(0, b"\x80\x02\x00\x00\x20" + b"New".ljust(32, b"\x00")))
write("fuzz_card_applet", "auth_and_create", b"\x00" + rec(1) + rec(0, b"\x80\x22\x00\x00\x00"))
write("fuzz_card_applet", "pin_info", b"\x02" + rec(0, b"\x80\x14\x00\x01\x02" + app) + rec(0, b"\x80\x1c\x00\x00\x02" + app))
write("fuzz_card_applet", "verify_user", b"\x02" + rec(0, b"\x80\x50\x00\x00\x08")
      + rec(2, b"\x80\x18\x00\x01\x02" + app + b"\x04user"))
write("fuzz_card_applet", "wrong_admin", b"\x03" + rec(0, b"\x80\x50\x00\x00\x08")
      + rec(2, b"\x80\x18\x00\x00\x02" + app + b"\x05wrong"))
write("fuzz_card_applet", "change_pin", b"\x02" + rec(0, b"\x80\x50\x00\x00\x08")
      + rec(2, b"\x80\x16\x00\x01\x02" + app + b"\x04user\x06newpin"))
write("fuzz_card_applet", "unblock", b"\x02" + rec(0, b"\x80\x50\x00\x00\x08")
      + rec(2, b"\x80\x1a\x00\x00\x02" + app + b"\x05admin\x04next"))
write("fuzz_card_applet", "change_dev_key", b"\x00" + rec(1) + rec(0, b"\x80\x50\x00\x00\x08")
      + rec(2, b"\x80\x12\x00\x00\x00" + b"\x10" + seq(16)))
write("fuzz_card_applet", "delete_after_power", b"\x02" + rec(3) + rec(0, b"\x80\x24\x00\x00\x20" + b"APP".ljust(32, b"\x00")))
write("fuzz_card_applet", "raw_link", b"\x01" + rec(4, b"\x80\xfd\x00\x00\x08" + seq(8)) + rec(4, b"\x00\xc0\x00\x00\x10"))
def lc3(data):
    return b"\x00" + struct.pack(">H", len(data)) + data


files = (b"\x02" + rec(0, b"\x80\x30\x00\x01" + bytes([14]) + b"f1" + struct.pack(">III", 300, 0xFF, 0xFF))
         + rec(0, b"\x80\x3a\x00\x00" + lc3(app + b"\x00\x00\x00\x02f1\x00\x04data"))
         + rec(0, b"\x80\x38\x00\x00" + lc3(app + b"\x00\x00\x00\x04\x00\x02f1"))
         + rec(0, b"\x80\x34\x00\x01\x00") + rec(0, b"\x80\x36\x00\x01\x02f1")
         + rec(0, b"\x80\x32\x00\x01\x02f1"))
write("fuzz_card_applet", "files", files)
containers = (b"\x02" + rec(0, b"\x80\x50\x00\x00\x08") + rec(2, b"\x80\x18\x00\x01\x02" + app + b"\x04user")
              + rec(0, b"\x80\x40\x00\x00\x04" + app + b"c1")
              + rec(0, b"\x80\x42\x00\x00\x04" + app + b"c1")
              + rec(0, b"\x80\x4c\x00\x00" + lc3(app + b"\x00\x01\x01" + struct.pack(">I", 8) + seq(8)))
              + rec(0, b"\x80\x4e\x01\x00" + lc3(app + b"\x00\x01"))
              + rec(0, b"\x80\x46\x00\x00\x02" + app) + rec(0, b"\x80\x4a\x00\x00\x04" + app + b"c1")
              + rec(0, b"\x80\x44\x00\x00\x04" + app + b"\x00\x01")
              + rec(0, b"\x80\x48\x00\x00\x04" + app + b"c1"))
write("fuzz_card_applet", "containers", containers)
write("fuzz_card_applet", "lc3", b"\x00" + rec(0, b"\x80\x3a\x00\x00\x00\x01\x04" + seq(260)))

# --- device-service requests: records (kind byte, piece); kind 2 = key exchange + scrambled request
handle = tlv(4, b"\x01\x00\x00\x00")
write("fuzz_service_request", "open_connect_exchange_close",
      rec(2, b"\x00" + tlv(1, desc))
      + rec(2, b"\x06" + handle + tlv(1, desc))
      + rec(2, b"\x04" + handle + tlv(1, desc) + tlv(5, b"") + tlv(7, b"\x80\x04\x00\x00\x00"))
      + rec(2, b"\x02" + handle))
write("fuzz_service_request", "key_exchange_only", rec(1) + rec(1))
write("fuzz_service_request", "unknown_token", rec(2, b"\x06" + tlv(4, b"\x09\x00\x00\x00")))
write("fuzz_service_request", "bad_description", rec(2, b"\x00" + tlv(1, b"/dev/sg9|1|vid_0000&pid_0000")))
write("fuzz_service_request", "request_without_key", rec(0, tlv(0x1005, handle)))
write("fuzz_service_request", "short_random", rec(0, tlv(0x100B, tlv(7, seq(8)))))

# --- device-service replies: operation, flags, [key-exchange record], reply body (or record)
result0 = tlv(8, b"0")
write("fuzz_service_reply", "open", b"\x00\x00" + piece(result0 + handle))
write("fuzz_service_reply", "connect", b"\x01\x00" + piece(result0 + handle + tlv(5, seq(16)) + tlv(6, seq(128))))
write("fuzz_service_reply", "connect_long_key", b"\x01\x00" + piece(result0 + handle + tlv(5, seq(40)) + tlv(6, seq(200))))
write("fuzz_service_reply", "exchange", b"\x02\x00" + piece(tlv(8, b"36864") + tlv(7, seq(20))))
write("fuzz_service_reply", "exchange_no_data", b"\x02\x00" + piece(tlv(8, b"0")))
write("fuzz_service_reply", "close", b"\x03\x00" + piece(result0 + tlv(4, b"\x00\x00\x00\x00")))
write("fuzz_service_reply", "unscrambled", b"\x00\x04" + piece(result0 + handle))
write("fuzz_service_reply", "wrong_code", b"\x00\x02" + piece(tlv(0x1006, result0 + handle)))
write("fuzz_service_reply", "key_exchange_refused",
      b"\x00\x01" + piece(tlv(0x100C, tlv(8, b"-5") + tlv(7, b""))) + piece(result0 + handle))
write("fuzz_service_reply", "key_exchange_short",
      b"\x00\x01" + piece(tlv(0x100C, tlv(8, b"0") + tlv(7, seq(8)))) + piece(result0 + handle))

# --- the caller's records: a row byte (the order of kCalls in fuzz_caller_records.cpp), then the
# row's arguments. Keys: the published SM2 sample of the host-key tests, and an RSA-1024 key made
# here from a fixed seed.
import hashlib  # noqa: E402
import random  # noqa: E402


def h2b(text):
    return bytes.fromhex(text)


SM2_D = h2b("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8")
SM2_X = h2b("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020")
SM2_Y = h2b("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13")
SM2_E = h2b("f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640")
SM2_R = h2b("f5a03b0648d2c4630eeac513e1bb81a15944da3827d5b74143ac7eaceee720b3")
SM2_S = h2b("b1b6aa29df212fd8763182bc0d421ca1bb9038fd1f7f42d4840b69c485bbc1aa")
# The sample encryption of "encryption standard" (C1 x, y, C3, C2).
SM2_C1X = h2b("04ebfc718e8d1798620432268e77feb6415e2ede0e073c0f4f640ecd2e149a73")
SM2_C1Y = h2b("e858f9d81e5430a57b36daab8f950a3c64e6ee6a63094d99283aff767e124df0")
SM2_C3 = h2b("59983c18f809e262923c53aec295d30383b54e39d609d160afcb1908d0bd8766")
SM2_C2 = h2b("21886ca989ca9c7d58087307ca93092d651efa")


def last_half(value, size=64):
    return bytes(size - len(value)) + value


def u32(value):
    return struct.pack("<I", value)


ecc_public = u32(256) + last_half(SM2_X) + last_half(SM2_Y)
ecc_private = u32(256) + last_half(SM2_D)
ecc_signature = last_half(SM2_R) + last_half(SM2_S)


def is_prime(n, rng):
    if n % 2 == 0:
        return n == 2
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for _ in range(24):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits, rng):
    while True:
        candidate = rng.getrandbits(bits) | (3 << (bits - 2)) | 1
        if is_prime(candidate, rng) and (candidate - 1) % 65537 != 0:
            return candidate


rng = random.Random(0x5EED)
P, Q = prime(512, rng), prime(512, rng)
N, E = P * Q, 65537
D = pow(E, -1, (P - 1) * (Q - 1))
DP, DQ, QINV = D % (P - 1), D % (Q - 1), pow(Q, -1, P)


def be(number, size):
    return number.to_bytes(size, "big")


def minimal(number):
    return number.to_bytes((number.bit_length() + 7) // 8, "big")


SGD_RSA, SGD_SM4_ECB = 0x10000, 0x401
rsa_public = u32(SGD_RSA) + u32(1024) + last_half(be(N, 128), 256) + be(E, 4)
rsa_private = (rsa_public + last_half(be(D, 128), 256)
               + b"".join(last_half(be(x, 64), 128) for x in (P, Q, DP, DQ, QINV)))
digest = hashlib.sha1(b"abc").digest()
rsa_signature = be(pow(int.from_bytes(b"\x00\x01" + b"\xff" * (128 - 3 - len(digest)) + b"\x00" + digest, "big"),
                       D, N), 128)


def out(capacity):
    return struct.pack(">H", capacity)


def cipher_record(x, y, c3, c2, mode=0):
    return bytes([mode]) + last_half(x) + last_half(y) + c3 + piece(c2)


def call(row, name, data):
    write("fuzz_caller_records", name, bytes([row]) + data)


call(0, "rsa_public", rsa_public + piece(be(12345, 128)) + out(256))
call(0, "rsa_public_query", rsa_public + piece(be(12345, 128)) + out(0x8000))
call(1, "rsa_private", rsa_private + piece(rsa_signature) + out(128))
call(2, "ecc_encrypt", ecc_public + piece(b"encryption standard"))
call(3, "ecc_decrypt_sample", ecc_private + cipher_record(SM2_C1X, SM2_C1Y, SM2_C3, SM2_C2) + out(19))
call(3, "ecc_decrypt_huge_length", ecc_private + cipher_record(SM2_C1X, SM2_C1Y, SM2_C3, SM2_C2, 3) + out(64))
call(4, "ecc_sign", ecc_private + piece(SM2_E))
call(5, "ext_ecc_verify_sample", ecc_public + ecc_signature + piece(SM2_E))
call(6, "ecc_verify_sample", ecc_public + ecc_signature + piece(SM2_E))
call(7, "rsa_verify", rsa_public + piece(digest) + piece(rsa_signature))
call(8, "import_rsa", b"\x00" + piece(seq(128)) + piece(rsa_private))
envelope_head = u32(1) + u32(SGD_SM4_ECB) + u32(256) + last_half(seq(32)) + ecc_public
call(9, "import_ecc", envelope_head + cipher_record(SM2_C1X, SM2_C1Y, SM2_C3, seq(16)))
call(9, "import_ecc_long_cipher", envelope_head + cipher_record(SM2_C1X, SM2_C1Y, SM2_C3, seq(300)))


def cipher_param(iv_length, padding=0, feed=0):
    return last_half(seq(16), 32)[:32] + struct.pack("<III", iv_length, padding, feed)


call(10, "encrypt_ecb", b"\x00" + seq(16) + cipher_param(0, 1) + piece(seq(20)) + out(64))
call(10, "encrypt_cbc", b"\x01" + seq(16) + cipher_param(16) + piece(seq(32)) + out(32))
call(10, "encrypt_iv_too_long", b"\x01" + seq(16) + cipher_param(33) + piece(seq(32)) + out(32))
call(11, "decrypt_ofb", b"\x02" + seq(16) + cipher_param(16, 0, 128) + piece(seq(17)) + out(17))
call(11, "decrypt_ecb_short_output", b"\x00" + seq(16) + cipher_param(0) + piece(seq(32)) + out(8))
call(12, "mac", b"\x03" + seq(16) + cipher_param(16) + piece(seq(48)) + out(16))

# --- saved token states: a mode byte (bit 0 a whole file image, else a body the harness frames;
# bit 1 through the state file on disk), then the image or body. The body is sections (BE16 tag,
# BE32 length, content) as the emulator writes them.
def be16(value):
    return struct.pack(">H", value)


def be32(value):
    return struct.pack(">I", value)


def short(data):
    return bytes([len(data)]) + data


def section(tag, content):
    return be16(tag) + be32(len(content)) + content


def saved_pin(retries, left, default):
    return bytes([retries, left, default]) + seq(16, 0x40) + seq(32, 0x60)


def number(value):
    return be32(len(value)) + value


device_section = section(1, short(seq(16, 0x31)) + short(b"Token") + be16(3))
applications_section = section(2, be16(2)
                               + short(b"APP") + be16(1) + be32(0xFF) + saved_pin(5, 5, 1) + saved_pin(3, 2, 0)
                               + short(b"SECOND") + be16(2) + be32(0x10) + saved_pin(10, 0, 0) + saved_pin(6, 6, 1))
files_section = section(3, be16(2) + be16(1) + be16(2)
                        + short(b"index") + be32(0xFF) + be32(0x01) + be32(4) + b"data"
                        + short(b"empty") + be32(0x10) + be32(0x10) + be32(0)
                        + be16(2) + be16(0))
containers_section = section(4, be16(1) + be16(1) + be16(4) + be16(3)
                             + be16(1) + short(b"none") + b"\x00" + be32(0) + be32(0) + be32(0)
                             + be16(2) + short(b"sm2") + b"\x02" + be32(256) + be32(3) + b"cer" + be32(0)
                             + be16(3) + short(b"rsa") + b"\x01" + be32(1024) + be32(0) + be32(5) + b"signs")
sm2_pairs = b"\x02" + be32(256) + b"\x01" + number(SM2_D) + b"\x00"
rsa_pairs = (b"\x01" + be32(1024) + b"\x01"
             + b"".join(number(minimal(x)) for x in (N, E, D, P, Q, DP, DQ, QINV)) + b"\x00")
key_pairs_section = section(5, be32(2) + be16(1) + be16(2) + number(sm2_pairs)
                            + be16(1) + be16(3) + number(rsa_pairs))
full_body = device_section + applications_section + files_section + containers_section + key_pairs_section
fresh_body = (section(1, short(seq(16, 0x31)) + short(b"Token") + be16(1)) + section(2, be16(0))
              + section(3, be16(0)) + section(4, be16(0)) + section(5, be32(0)))


def image(body, save_id=seq(16, 0x90)):
    head = b"ETOKSTAT" + be16(1) + save_id + be32(len(body)) + body
    return head + hashlib.sha256(head).digest()


write("fuzz_saved_state", "fresh", b"\x00" + fresh_body)
write("fuzz_saved_state", "full", b"\x00" + full_body)
write("fuzz_saved_state", "full_file", b"\x03" + image(full_body))
write("fuzz_saved_state", "without_key_pairs",
      b"\x02" + device_section + applications_section + files_section + containers_section)
write("fuzz_saved_state", "image_bad_digest", b"\x01" + image(fresh_body)[:-1] + b"\x00")
write("fuzz_saved_state", "image_truncated", b"\x03" + image(full_body)[:100])
write("fuzz_saved_state", "sections_out_of_order", b"\x00" + applications_section + device_section)
