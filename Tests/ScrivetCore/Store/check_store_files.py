#!/usr/bin/env python3
"""Reads the store's files as an outside program would: each must be JSON, pretty-printed with keys
sorted at every level, dates in whole seconds UTC ("...Z"), and hold the expected keys.
usage: check_store_files.py FOLDER   (exit 0 when every check holds; faults on standard error)"""
import json
import re
import sys

DATE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
SETTINGS_KEYS = {"launchAtLogin", "holdToTalkFn", "playSounds", "showCommandBar", "contextAwareFormatting",
                 "enhanceEnabled", "livePreview", "autoSend", "formattingMode", "learnFromEdits", "aiTermProposer",
                 "autoApplyTransform", "transcriptionEngine", "dictationLanguageIds", "micDeviceUID",
                 "onboardingCompleted", "toggleChord", "cycleChord", "slateChord", "holdToTalkKey"}
HISTORY_REQUIRED = {"id", "raw", "cleaned", "date", "usedLLM"}
HISTORY_KEYS = HISTORY_REQUIRED | {"wavRelPath", "duration", "promptTerms", "hintTerms", "taught", "appName",
                                   "originPlatform", "originDeviceName", "modifiedAt", "audioClipID", "m4aRelPath",
                                   "mode", "language", "durabilityTakeID", "durabilityState", "durabilityAttempts",
                                   "durabilityNextAttempt", "durabilityLastError", "durabilityProtected"}
faults = []


def sorted_pairs(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys):
        faults.append(f"keys not sorted: {keys}")
    return dict(pairs)


def load(folder, name):
    text = open(f"{folder}/{name}", encoding="utf-8").read()
    if "\n" not in text.strip():
        faults.append(f"{name}: not pretty-printed")
    return json.loads(text, object_pairs_hook=sorted_pairs)


folder = sys.argv[1]
settings = load(folder, "settings.json")
if set(settings) != SETTINGS_KEYS:
    faults.append(f"settings keys: {sorted(set(settings) ^ SETTINGS_KEYS)}")
if settings.get("toggleChord") != {"keyCode": 3, "modifiers": 2304}:
    faults.append(f"toggleChord: {settings.get('toggleChord')}")
if settings.get("transcriptionEngine") != "groq" or settings.get("holdToTalkKey") != "rightOption":
    faults.append("settings values")

history = load(folder, "history.json")
if not isinstance(history, list) or len(history) != 2:
    faults.append("history is not a list of two rows")
else:
    for row in history:
        if not HISTORY_REQUIRED <= set(row) <= HISTORY_KEYS:
            faults.append(f"history row keys: {sorted(row)}")
        if None in row.values():
            faults.append("history row holds a null")
        for key in ("date", "modifiedAt", "durabilityNextAttempt"):
            if key in row and not DATE.match(row[key]):
                faults.append(f"history {key}: {row[key]}")
        if row["id"] != row["id"].upper() or len(row["id"]) != 36:
            faults.append(f"history id: {row['id']}")
    if history[1].get("durabilityState") != "retrying" or history[1].get("cleaned") != "Grüße, 世界":
        faults.append("history values")

stats = load(folder, "stats.json")
if set(stats) != {"dailyWords", "durableTakeCounts", "totalSeconds", "totalWords"}:
    faults.append(f"stats keys: {sorted(stats)}")
if stats.get("totalWords") != 1234 or stats.get("dailyWords") != {"2024-03-07": 34} \
        or stats.get("durableTakeCounts") != {"take-a": 1709800000.5} or stats.get("totalSeconds") != 456.0:
    faults.append(f"stats values: {stats}")

for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
