#!/usr/bin/env python3
"""Independent reader of the realtime route's records, used by the C++ tests.

  categories <out>            general categories of a fixed table of scalars, as JSON
  suppression <in> <out>      checks the suppression file's schema and writes it back
  checkpoint <in> <out>       checks checkpoint records (a JSON array) and writes them back
  fragments <in>              every line of <in> must match the latency report's fragment pattern

Exit status 0 when every check holds; a message on standard error otherwise.
"""

import datetime
import json
import re
import sys
import unicodedata

SCALARS = [0x09, 0x41, 0x7F, 0x85, 0xA0, 0xAD, 0xE9, 0x200B, 0x200D, 0x2028, 0x2029, 0x3000, 0xFEFF, 0x1F600]

FRAGMENT = re.compile(
    r"^sp_t=[0-7] sp_h=[0-7] sp_l=(-|0|[1-9][0-9]{0,5}) sp_g=(-|0|[1-9][0-9]{0,5}) "
    r"sp_d=(-|0|[1-9][0-9]{0,5})( sp_x=[0-7] sp_k=(-|0|[1-9][0-9]{0,5}) sp_n=(0|[1-9]|[1-5][0-9]|6[0-3]))?$")

FAILURES = {"connectFailed", "configRejected", "streamError", "connectionDropped", "backpressureOverflow",
            "backpressureLag", "eosTimeout", "completionUnconfirmed", "safetyRejected", "aborted",
            "admissionUnavailable"}
TERMINALS = {"streaming", "finalizedSoniox", "fellBackToGroq", "deferredToRecovery", "lostRace",
             "sonioxAlreadyComplete", "routedToGroqBatch", "admittedCompleted", "userCancelled"}


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def check_date(text, where):
    if not isinstance(text, str) or not text.endswith("Z"):
        fail(f"{where}: not a UTC date: {text!r}")
    try:
        datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    except ValueError:
        fail(f"{where}: not an ISO 8601 date with whole seconds: {text!r}")


def check_type(value, kind, where):
    if kind is int and isinstance(value, bool):
        fail(f"{where}: boolean where an integer belongs")
    if not isinstance(value, kind):
        fail(f"{where}: expected {kind.__name__}, got {value!r}")


def check_suppression(document):
    check_type(document, dict, "file")
    records = document.get("records")
    check_type(records, dict, "records")
    for key, record in records.items():
        check_type(record, dict, key)
        evidence = record.get("evidence")
        check_type(evidence, list, key + ".evidence")
        if len(evidence) > 2:
            fail(f"{key}: more than two evidence items")
        for item in evidence:
            check_type(item.get("id"), str, key + ".id")
            check_type(item.get("active"), bool, key + ".active")
            check_date(item.get("timestamp"), key + ".timestamp")


def check_checkpoint(record):
    check_type(record, dict, "record")
    if record.get("route") not in ("groqBatch", "sonioxRealtime"):
        fail(f"route: {record.get('route')!r}")
    for key in ("schemaVersion", "routeConfigVersion"):
        if key in record:
            check_type(record[key], int, key)
    if "keyExpiry" in record:
        check_date(record["keyExpiry"], "keyExpiry")
    if "terminal" in record and record["terminal"] not in TERMINALS:
        fail(f"terminal: {record['terminal']!r}")
    if "fallbackReason" in record and record["fallbackReason"] not in FAILURES:
        fail(f"fallbackReason: {record['fallbackReason']!r}")
    for key, value in record.items():
        if value is None:
            fail(f"{key}: written as null")
    plan = record.get("chunkPlan", {"recipeVersion": 0, "entries": []})
    check_type(plan.get("entries"), list, "chunkPlan.entries")
    for entry in plan["entries"]:
        for key in ("sequence", "startSample", "endSampleExclusive", "sampleRate", "overlapCarrySamples"):
            check_type(entry.get(key), int, "chunkPlan." + key)
        check_type(entry.get("forced"), bool, "chunkPlan.forced")
    if "evidence" in record:
        evidence = record["evidence"]
        for key in ("finalTokens", "admittedLanguages"):
            check_type(evidence.get(key), list, "evidence." + key)
        check_type(evidence.get("aggregates"), dict, "evidence.aggregates")


def main(argv):
    command = argv[1]
    if command == "categories":
        with open(argv[2], "w", encoding="utf-8") as out:
            json.dump({str(cp): unicodedata.category(chr(cp)) for cp in SCALARS}, out)
    elif command == "suppression":
        with open(argv[2], encoding="utf-8") as source:
            document = json.load(source)
        check_suppression(document)
        with open(argv[3], "w", encoding="utf-8") as out:
            json.dump(document, out, indent=1, ensure_ascii=True)
    elif command == "checkpoint":
        with open(argv[2], encoding="utf-8") as source:
            records = json.load(source)
        check_type(records, list, "records")
        for record in records:
            check_checkpoint(record)
        with open(argv[3], "w", encoding="utf-8") as out:
            json.dump(records, out, indent=1, ensure_ascii=True)
    elif command == "fragments":
        with open(argv[2], encoding="utf-8") as source:
            lines = source.read().splitlines()
        if not lines:
            fail("no fragments")
        for line in lines:
            if not FRAGMENT.match(line):
                fail(f"fragment out of pattern: {line!r}")
    else:
        fail("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
