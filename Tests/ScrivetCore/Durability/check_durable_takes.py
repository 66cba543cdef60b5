#!/usr/bin/env python3
"""Independent reader of a durability root: checks the journal, the manifest slots, the composition
file, the outbox slots and blobs, and the deletion ledger with nothing but the standard library.
Usage: check_durable_takes.py ROOT EXPECTATIONS.json, where the expectations map take identifiers to
the manifest state they must show, name the ledger entries in order and, under "outboxes", map take
identifiers to the outbox generation and operation states they must show. Every outbox blob must be
named by its SHA-256, and every recognition request's operation ID and input digest are recomputed
from its stored upload. Exits 1 with a message on the first disagreement."""

import hashlib
import json
import os
import struct
import sys
import zlib

KINDS = {1: "start", 2: "audio", 3: "truncate", 4: "resetOrReplacePrefix", 5: "splice", 6: "stopIntent",
         7: "seal", 8: "tombstone", 9: "asrPartial"}


def fail(message):
    print("check_durable_takes: " + message, file=sys.stderr)
    sys.exit(1)


def compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def read_slot(path):
    data = open(path, "rb").read()
    if len(data) != 4096:
        fail("%s is %d bytes, not 4096" % (path, len(data)))
    if data[:4] != b"VMMF":
        return None
    length, crc = struct.unpack(">II", data[4:12])
    body = data[12:12 + length]
    if zlib.crc32(body) & 0xFFFFFFFF != crc:
        return None
    if any(data[12 + length:]):
        fail("%s has bytes after its JSON" % path)
    manifest = json.loads(body.decode("utf-8"))
    if compact(manifest) != body:
        fail("%s is not compact JSON with sorted keys" % path)
    return manifest


def scan_journal(path, through):
    data = open(path, "rb").read()
    offset, records = 0, []
    while offset < through:
        header = data[offset:offset + 24]
        if len(header) < 24:
            fail("journal ends inside a header before the manifest's offset")
        magic, version, kind, _reserved, mlen, plen, crc = struct.unpack(">4sHBBIQI", header)
        if magic != b"VMJR" or version != 1 or kind not in KINDS:
            fail("bad record header at %d" % offset)
        body = data[offset + 24:offset + 24 + mlen + plen]
        if len(body) != mlen + plen or zlib.crc32(body) & 0xFFFFFFFF != crc:
            fail("record at %d is torn or fails its CRC" % offset)
        metadata = json.loads(body[:mlen].decode("utf-8"))
        if compact(metadata) != body[:mlen]:
            fail("record at %d: metadata is not compact sorted JSON" % offset)
        records.append((KINDS[kind], metadata, body[mlen:]))
        offset += 24 + mlen + plen
    if offset != through:
        fail("the manifest's journal offset %d is not the end of a record (%d)" % (through, offset))
    return records


def check_take(directory, expected_state):
    slots = [read_slot(os.path.join(directory, "manifest.%d" % i)) for i in (0, 1)]
    valid = [s for s in slots if s is not None]
    if not valid:
        fail("%s has no manifest" % directory)
    if len(valid) == 2:
        manifest = slots[1] if slots[1]["generation"] > slots[0]["generation"] else slots[0]
    else:
        manifest = valid[0]
    if manifest["state"] != expected_state:
        fail("%s: state %s, expected %s" % (directory, manifest["state"], expected_state))
    if manifest["identity"]["takeID"] != os.path.basename(directory):
        fail("%s: the manifest names another take" % directory)
    records = scan_journal(os.path.join(directory, "capture.vmjr"), manifest["durableJournalOffset"])
    if not records or records[0][0] != "start" or records[0][1]["identity"] != manifest["identity"]:
        fail("%s: the journal does not begin with the take's start record" % directory)
    samples = b""
    cursors = {}
    for kind, metadata, payload in records:
        if kind == "audio":
            if metadata["sampleFormat"] != "float32LE" or len(payload) % 4:
                fail("%s: bad audio record" % directory)
            if metadata["frameCount"] != len(payload) // 4:
                fail("%s: audio frame count disagrees with its payload" % directory)
            expected = cursors.get(metadata["streamID"], -1) + 1
            if metadata["sourceSequence"] != expected:
                fail("%s: audio sequence %d, expected %d" % (directory, metadata["sourceSequence"], expected))
            cursors[metadata["streamID"]] = metadata["sourceSequence"]
            samples += payload
        elif kind == "truncate":
            samples = samples[:metadata["toFrame"] * 4]
            cursors[metadata["streamID"]] = metadata["toSourceSequence"]
        elif kind == "stopIntent":
            if metadata["finalSourceCursors"] != cursors:
                fail("%s: stop cursors disagree with the audio" % directory)
        elif kind == "seal":
            if metadata["finalComposedFrameCount"] * 4 != len(samples):
                fail("%s: seal frame count disagrees" % directory)
            if metadata["composedHash"] != hashlib.sha256(samples).hexdigest():
                fail("%s: seal composedHash disagrees with the journal's audio" % directory)
    if manifest["durableSourceCursors"] != cursors:
        fail("%s: manifest cursors disagree with the journal" % directory)
    composition = open(os.path.join(directory, "composition.f32"), "rb").read()
    if manifest.get("durableComposedFrameCount") != len(samples) // 4:
        fail("%s: manifest frame count %s, journal has %d" % (directory, manifest.get("durableComposedFrameCount"), len(samples) // 4))
    if composition[:len(samples)] != samples:
        fail("%s: the composition file disagrees with the journal's audio" % directory)
    if expected_state == "recordedLocal" and records[-1][0] != "seal":
        fail("%s: a sealed take's journal does not end with its seal" % directory)


OUTBOX_SLOT_BYTES = 262144
BLOB_DIRECTORIES = {"requests": ".upload", "responses": ".response", "results": ".result"}


def read_outbox_slot(path):
    data = open(path, "rb").read()
    if len(data) != OUTBOX_SLOT_BYTES:
        fail("%s is %d bytes, not %d" % (path, len(data), OUTBOX_SLOT_BYTES))
    if data[:4] != b"VMOB":
        return None
    length, crc = struct.unpack(">II", data[4:12])
    if length + 12 > OUTBOX_SLOT_BYTES:
        return None
    body = data[12:12 + length]
    if zlib.crc32(body) & 0xFFFFFFFF != crc:
        return None
    if any(data[12 + length:]):
        fail("%s has bytes after its JSON" % path)
    manifest = json.loads(body.decode("utf-8"))
    if compact(manifest) != body:
        fail("%s is not compact JSON with sorted keys" % path)
    if b"\\/" in body:
        fail("%s escapes a solidus" % path)
    return manifest


def framed(values):
    digest = hashlib.sha256()
    for tag, value in values:
        tag = tag.encode("utf-8")
        digest.update(struct.pack(">H", len(tag)) + tag)
        if value is None:
            digest.update(b"\x00" + struct.pack(">Q", 0))
        else:
            digest.update(b"\x01" + struct.pack(">Q", len(value)) + value)
    return digest.hexdigest()


def operation_id(take_id, kind):
    return framed([("contract", b"velmora-asr-operation-v1"), ("take_id", take_id.lower().encode()),
                   ("operation_kind", kind.encode())])


def input_digest(upload, request):
    language = request.get("language")
    if language is not None:
        language = language.strip().replace("_", "-").lower() or None
    prompt = request.get("prompt") or None
    return framed([
        ("contract", b"velmora-asr-input-v1"),
        ("audio", upload),
        ("content_type", request["contentType"].strip().lower().encode()),
        ("engine", request["engine"].strip().lower().encode()),
        ("language", None if language is None else language.encode()),
        ("prompt", None if prompt is None else prompt.encode()),
        ("temperature", struct.pack(">d", float(request["temperature"]))),
        ("duration_ms", struct.pack(">Q", request["durationMs"])),
        ("local_day", request["localDay"].encode()),
        ("operation_kind", request["operationKind"].encode()),
    ])


def check_blob(directory, relative, expected_hash):
    folder, _, name = relative.partition("/")
    if folder not in BLOB_DIRECTORIES or name != expected_hash + BLOB_DIRECTORIES[folder]:
        fail("%s: blob path %s does not name its hash" % (directory, relative))
    data = open(os.path.join(directory, relative), "rb").read()
    if hashlib.sha256(data).hexdigest() != expected_hash:
        fail("%s: blob %s does not hash to its name" % (directory, relative))
    return data


def check_outbox(directory, expected):
    slots = [read_outbox_slot(os.path.join(directory, "outbox.%d" % i)) for i in (0, 1)]
    for index, slot in enumerate(slots):
        if slot is not None and slot["generation"] % 2 != index:
            fail("%s: generation %d lies in outbox.%d" % (directory, slot["generation"], index))
    valid = [slot for slot in slots if slot is not None]
    if not valid:
        fail("%s has no outbox manifest" % directory)
    # The higher generation wins; slot 0 on a tie.
    manifest = valid[0] if len(valid) == 1 or valid[0]["generation"] >= valid[1]["generation"] else valid[1]
    take_id = os.path.basename(directory)
    if manifest["identity"]["takeID"] != take_id or manifest["schemaVersion"] != 2:
        fail("%s: the outbox names another take" % directory)
    if "generation" in expected and manifest["generation"] != expected["generation"]:
        fail("%s: outbox generation %d, expected %d" % (directory, manifest["generation"], expected["generation"]))
    for kind, checkpoint in manifest["operations"].items():
        if checkpoint["operationKind"] != kind:
            fail("%s: checkpoint %s filed under %s" % (directory, checkpoint["operationKind"], kind))
        request = checkpoint.get("request")
        if request is not None:
            upload = check_blob(directory, request["uploadRelativePath"], request["uploadSHA256"])
            if request["operationKind"] != kind or request["takeID"] != take_id:
                fail("%s: request of %s names another operation" % (directory, kind))
            if operation_id(take_id, kind) != request["operationID"]:
                fail("%s: operation ID of %s does not recompute" % (directory, kind))
            if input_digest(upload, request) != request["inputDigest"] or checkpoint.get("inputDigest") != request["inputDigest"]:
                fail("%s: input digest of %s does not recompute" % (directory, kind))
        if "responseRelativePath" in checkpoint:
            check_blob(directory, checkpoint["responseRelativePath"], checkpoint["responseSHA256"])
        if "resultRelativePath" in checkpoint:
            check_blob(directory, checkpoint["resultRelativePath"], checkpoint["resultSHA256"])
    for kind, state in expected.get("operations", {}).items():
        actual = manifest["operations"].get(kind, {}).get("state")
        if actual != state:
            fail("%s: operation %s is %s, expected %s" % (directory, kind, actual, state))
    for folder, extension in BLOB_DIRECTORIES.items():
        for name in os.listdir(os.path.join(directory, folder)):
            if name.startswith(".tmp-"):
                continue
            data = open(os.path.join(directory, folder, name), "rb").read()
            if name != hashlib.sha256(data).hexdigest() + extension:
                fail("%s: %s/%s is not named by its SHA-256" % (directory, folder, name))


def main():
    root, expectations = sys.argv[1], json.load(open(sys.argv[2]))
    for take, state in expectations["takes"].items():
        check_take(os.path.join(root, take), state)
    for take, expected in expectations.get("outboxes", {}).items():
        check_outbox(os.path.join(root, take), expected)
    ledger = []
    path = os.path.join(root, "deletions.log")
    if os.path.exists(path):
        data = open(path, "rb").read()
        if data and not data.endswith(b"\n"):
            fail("the ledger's last line has no line feed")
        for line in data.split(b"\n"):
            if line:
                entry = json.loads(line.decode("utf-8"))
                if set(entry) != {"ownerID", "takeID", "serverCancelPending"}:
                    fail("ledger entry with keys %s" % sorted(entry))
                ledger.append(entry)
    if ledger != expectations["ledger"]:
        fail("ledger %s, expected %s" % (ledger, expectations["ledger"]))
    print("check_durable_takes: %d takes, %d outboxes and %d ledger entries agree"
          % (len(expectations["takes"]), len(expectations.get("outboxes", {})), len(ledger)))


main()
