#!/usr/bin/env python3
"""An independent reading of the phrase fall: the row history (push, window level, rows) and the layout,
written straight from the rules in plain Python floats.

usage: phrase_fall_reference.py INPUT.json
INPUT: {"cases": [{"maxRows": n, "historyCount": n, "width": w, "height": h,
                   "frames": [[level, dt], ...], "checkEvery": k}]}
Prints {"cases": [[{"rows": {"live", "history", "frac"}, "segments": [[x0, y0, x1, y1, thickness, alpha,
isLive, isTick], ...]}, ...one per checked frame]]}: after every k-th push (and the last), the rows of
historyCount and the layout of those rows at the case's size.
"""
import json
import math
import sys

SLOPE = 0.424474816209605
ROW = 0.3


def smoothstep(x):
    return x * x * (3 - 2 * x)


class History:
    def __init__(self, max_rows):
        self.samples = []  # [age, level, dur], oldest first
        self.smoothed = 0.0
        self.live_eased = 0.0
        self.row_clock = 0.0
        self.handoff = None
        self.max_age = max(max_rows, 1) * ROW + 1

    def push(self, level, dt):
        d = min(max(dt, 0.001), 0.2)
        tau = 0.12 if self.smoothed < level else 0.35
        self.smoothed += (level - self.smoothed) * (1 - math.exp(-d / tau))
        for sample in self.samples:
            sample[0] += d
        self.samples.append([0.0, self.smoothed, d])
        while self.samples and self.samples[0][0] > self.max_age:
            self.samples.pop(0)
        self.row_clock += d
        if self.row_clock >= ROW:
            self.row_clock -= ROW
            self.handoff = self.live_eased
        target = self.window(0.0, max(self.row_clock, 0.144))
        r = min(max((self.row_clock / ROW - 0.55) / 0.45, 0.0), 1.0)
        base = 0.16 if self.live_eased < target else 0.45
        tau_live = max(base * (1 - 0.9 * smoothstep(r)), 0.01)
        self.live_eased += (target - self.live_eased) * (1 - math.exp(-d / tau_live))
        if self.live_eased < 0.001:
            self.live_eased = 0.0

    def window(self, a, b):
        weighted = covered = peak = 0.0
        loud = False
        for age, level, dur in self.samples:
            overlap = min(b, age + dur) - max(a, age)
            if overlap > 0:
                weighted += level * level * overlap
                covered += overlap
                peak = max(peak, level)
                loud = loud or level > 0.001
        if covered > 0 and loud:
            return min(0.45 * peak + 0.55 * math.sqrt(weighted / covered), 1.0)
        return 0.0

    def rows(self, n):
        frac = self.row_clock / ROW
        values = [self.window((i - 1 + frac) * ROW, (i + frac) * ROW) for i in range(1, max(n, 1) + 1)]
        if self.handoff is not None:
            b = smoothstep(min(2 * frac, 1.0))
            values[0] = b * values[0] + (1 - b) * self.handoff
        return {"live": self.live_eased, "history": values, "frac": frac}


def layout(rows, W, H):
    if W <= 8 or H <= 8:
        return []
    pitch = min(max(H / 6, 4.5), 7.5)
    stroke = 0.625 * pitch
    gutter = 1.15 * stroke
    span = min(0.52 * H / 0.38202733458864446, W - 3 - gutter - 4)
    if span <= 4:
        return []
    max_bar = 0.9 * span
    top = 0.5 * stroke + max_bar * SLOPE
    fall = H - top
    row_count = int(math.ceil(fall / pitch))
    left = max((W - (gutter + max_bar)) / 2, 3)
    bar_x = left + gutter
    tick_x0 = left + 0.31 * stroke
    tick_x1 = bar_x + 0.35 * stroke
    frac = rows["frac"]
    first_tick = 0.38 - 0.14 * smoothstep(min(2 * frac, 1))
    s = smoothstep(min(frac / 0.35, 1))
    live_tick, live_weight = 0.38 * s, s
    history = rows["history"]
    out = []
    for k in list(range(row_count + 1, 0, -1)) + [0]:
        value = rows["live"] if k == 0 else (history[k - 1] if k <= len(history) else 0.0)
        y = top + pitch * (k + frac)
        if y > H + pitch:
            continue
        p = (y - top) / fall
        fade = (1 - min(p, 1)) ** 0.9 if p >= 0 else 1.0
        if fade <= 0.02:
            continue
        tick_alpha = fade * (live_tick if k == 0 else first_tick if k == 1 else 0.24)
        if tick_alpha > 0.02:
            out.append([tick_x0, y + (bar_x - tick_x0) * SLOPE, tick_x1, y + (bar_x - tick_x1) * SLOPE,
                        0.62 * stroke, tick_alpha, k == 0, True])
        if value <= 0.012:
            continue
        quotient = (value - 0.03) / 0.6
        fraction = min(quotient, 1.0) if quotient > 0 else 0.0
        length = max(max_bar * fraction ** 1.1, 0.9 * stroke)
        weight = live_weight * fade if k == 0 else fade
        q = smoothstep(min(max((value - 0.012) / 0.038, 0.0), 1.0))
        bar_alpha = q * weight
        if bar_alpha > 0.02:
            out.append([bar_x, y, bar_x + length, y - length * SLOPE, stroke, bar_alpha, k == 0, False])
    return out


def main():
    cases = json.load(open(sys.argv[1]))["cases"]
    results = []
    for case in cases:
        history = History(case["maxRows"])
        checks = []
        frames = case["frames"]
        for index, (level, dt) in enumerate(frames):
            history.push(level, dt)
            if (index + 1) % case["checkEvery"] == 0 or index == len(frames) - 1:
                rows = history.rows(case["historyCount"])
                checks.append({"rows": rows, "segments": layout(rows, case["width"], case["height"])})
        results.append(checks)
    json.dump({"cases": results}, sys.stdout)


if __name__ == "__main__":
    main()
