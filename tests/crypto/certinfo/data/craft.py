"""Builds the certificates that openssl req cannot make, from p256.pem.

Each is a real ECDSA signature by the P-256 key over a hand-assembled
to-be-signed part (the signature algorithm field may still name something
else on purpose).
"""
import base64
import subprocess
import sys
import tempfile

KEY = sys.argv[1]


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def parse(data):
    items, i = [], 0
    while i < len(data):
        tag, n = data[i], data[i + 1]
        i += 2
        if n & 0x80:
            count = n & 0x7F
            n = int.from_bytes(data[i:i + count], "big")
            i += count
        items.append((tag, data[i:i + n]))
        i += n
    return items


def oid(text):
    parts = [int(p) for p in text.split(".")]
    out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, out)


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def name(*attributes):
    return seq(*(tlv(0x31, seq(oid(t), tlv(0x0C, v.encode()))) for t, v in attributes))


def extension(ext_oid, value, critical=False):
    flag = tlv(0x01, b"\xff") if critical else b""
    return seq(oid(ext_oid), flag, tlv(0x04, value))


def pem(der):
    body = base64.encodebytes(der).decode().replace("\n", "")
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return "-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n"


def sign(tbs):
    with tempfile.NamedTemporaryFile() as f:
        f.write(tbs)
        f.flush()
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", KEY, f.name],
                              check=True, capture_output=True).stdout


def certificate(path, tbs_parts, algorithm):
    tbs = seq(*tbs_parts)
    der = seq(tbs, algorithm, tlv(0x03, b"\x00" + sign(tbs)))
    with open(path, "w") as out:
        out.write(pem(der))


def load(path):
    text = open(path).read()
    body = "".join(l for l in text.splitlines() if not l.startswith("-----"))
    return base64.b64decode(body)


cert = parse(parse(load("p256.pem"))[0][1])
tbs = parse(cert[0][1])
# version, serial, algorithm, issuer, validity, subject, key, [3] extensions
validity, spki = tlv(*tbs[4]), tlv(*tbs[6])
v3 = tlv(0xA0, tlv(0x02, b"\x02"))
ecdsa_sha256 = seq(oid("1.2.840.10045.4.3.2"))
unknown_algorithm = seq(oid("1.2.3.4"))
plain = name(("2.5.4.3", "crafted"))


def extensions(*items):
    return tlv(0xA3, seq(*items))


certificate("v3-no-extensions.pem",
            [v3, tlv(0x02, b"\x0a"), ecdsa_sha256, plain, validity, plain, spki], ecdsa_sha256)

odd_name = name(("2.5.4.6", "DE"), ("2.5.4.17", "80331"),
                ("0.9.2342.19200300.100.1.25", "example"), ("2.5.4.3", "ids"))
certificate("unique-ids.pem", [
    v3, tlv(0x02, b"\x0b"), unknown_algorithm, odd_name, validity, odd_name, spki,
    tlv(0x81, b"\x00\x01\x02\x03"),  # issuer id, all bits used
    tlv(0x82, b"\x04\xab\xc0"),  # subject id, 12 bits: right-aligned 0a:bc
    extensions(
        extension("2.5.29.15", tlv(0x03, b"\x00"), critical=True),  # no usage bit set
        extension("2.5.29.19", tlv(0x02, b"\x05")),  # not a SEQUENCE: not valid
        extension("2.5.29.14", tlv(0x04, b"") + tlv(0x05, b"")),  # empty id, trailing NULL
        extension("2.5.29.37.0", tlv(0x05, b"")),
    ),
], unknown_algorithm)

certificate("bad-subject-key-id.pem", [
    v3, tlv(0x02, b"\x0c"), ecdsa_sha256, plain, validity, plain, spki,
    extensions(extension("2.5.29.14", tlv(0x02, b"\x07"))),
], ecdsa_sha256)

certificate("bad-netscape-comment.pem", [
    v3, tlv(0x02, b"\x0d"), ecdsa_sha256, plain, validity, plain, spki,
    extensions(extension("2.16.840.1.113730.1.13", tlv(0x16, b"ok") + tlv(0x05, b""))),
], ecdsa_sha256)

# Keys the library cannot decode: the algorithm names RSA or DSA, but the key
# bits are four bytes of nothing.
for path, serial, key_algorithm in (
        ("bad-rsa-key.pem", b"\x0e", seq(oid("1.2.840.113549.1.1.1"), tlv(0x05, b""))),
        ("bad-dsa-key.pem", b"\x0f", seq(oid("1.2.840.10040.4.1")))):
    broken_key = seq(key_algorithm, tlv(0x03, b"\x00\x01\x02\x03"))
    certificate(path, [v3, tlv(0x02, serial), ecdsa_sha256, plain, validity, plain, broken_key],
                ecdsa_sha256)
