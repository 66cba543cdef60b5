#!/usr/bin/env python3
"""An independent reading of the hole patcher and of the audio seam's measures it uses, written from the
rules with numpy in double precision (the patcher accumulates in 32-bit floats; the tests compare
offsets and reasons exactly and levels, gains and samples within a tolerance). No clock: the fixtures run
without a deadline.

usage: hole_patcher_reference.py INPUT.json
INPUT: {"cases": [
  {"kind": "decide", "hole": n, "rightEdge": [...], "primaryPre": [...], "window": [...], "holeIndex": i,
   "budget": b, "preceding": [...], "emitted": n, "expectedStart": i or null, "residual": r,
   "holesPatched": n, "patchedSamples": n},
  {"kind": "verify", "tail": [...], "window": [...], "expectedIndex": i, "budget": b},
  {"kind": "anchor", "tail": [...], "segment": [...], "segmentStartNanos": t, "tailEndNanos": t,
   "maxOffset": m, "minOffset": m},
  {"kind": "seam", "head": [...], "keep": k or null, "body": [...], "skip": s, "fadeSamples": f}]}
Prints {"cases": [...]}: for decide {"refusal", "contentPositive", "alignedHoleStart", "gain", "levels":
[region, preceding, backstop], "hole": [...], "edge": [...] or null}; for verify {"verify", "reason"};
for anchor {"offset", "reason", "best"}; for seam {"contentFrames", "segmentLevel", "headGain", "compose"}.
Exits with 77 when numpy is missing.
"""
import json
import math
import sys

try:
    import numpy as np
    from numpy.lib.stride_tricks import sliding_window_view
except ImportError:
    print("numpy is not installed", file=sys.stderr)
    sys.exit(77)

FRAME = 320
CONTENT_FLOOR = float(np.float32(0.004))


def frame_mean_squares(x):
    n = len(x) // FRAME
    if n == 0:
        return np.zeros(0)
    return (x[: n * FRAME].reshape(n, FRAME) ** 2).sum(axis=1) / FRAME


def content_frames(x):
    return int((frame_mean_squares(x) >= CONTENT_FLOOR * CONTENT_FLOOR).sum())


def segment_level(x):
    if len(x) == 0:
        return 0.0
    if len(x) < FRAME:
        return math.sqrt(float((x ** 2).sum()) / len(x))
    ms = frame_mean_squares(x)
    loud = np.sort(ms[ms >= CONTENT_FLOOR * CONTENT_FLOOR])[::-1]
    if len(loud) == 0:
        return 0.0
    k = max(1, math.ceil(len(loud) / 4))
    return math.sqrt(float(loud[:k].mean()))


def fade_for(head_count, keep, body_count, skip, fade_samples):
    kept = min(max(keep, 0), head_count)
    skipped = min(max(skip, 0), body_count)
    return max(0, min(head_count - kept, body_count - skipped, fade_samples))


def head_gain(head, keep, fade):
    kept = len(head) if keep is None else min(max(keep, 0), len(head))
    part = head[:kept]
    if content_frames(part) < 6:
        return 1.0
    level = segment_level(part)
    if not 0 < level < 0.1:
        return 1.0
    f = min(max(fade, 0), len(head) - kept)
    span = head[: kept + f]
    peak = float(np.abs(span).max()) if len(span) else 0.0
    if len(span) == 0:
        limit = 4.0
    elif peak >= 0.95:
        limit = 1.0
    elif peak > 0:
        limit = 0.95 / peak
    else:
        limit = 4.0
    return max(1.0, min(limit, 0.1 / level, 4.0))


def compose(head, keep, body, skip, gain, fade_samples):
    kept = min(max(keep, 0), len(head))
    skipped = min(max(skip, 0), len(body))
    f = fade_for(len(head), keep, len(body), skip, fade_samples)
    out = [np.clip(gain * head[:kept], -1, 1)]
    w = (np.arange(f) + 0.5) / f if f else np.zeros(0)
    out.append(np.clip((1 - w) * (gain * head[kept:kept + f]) + w * body[skipped:skipped + f], -1, 1))
    out.append(body[skipped + f:])
    return np.concatenate(out)


def envelope(x, frames):
    e = np.sqrt((x[: frames * FRAME].reshape(frames, FRAME) ** 2).sum(axis=1) / FRAME)
    return e - e.mean()


def corr(x, y):
    xx, yy = float((x * x).sum()), float((y * y).sum())
    if xx == 0 or yy == 0:
        return None
    return float((x * y).sum()) / math.sqrt(xx * yy)


def peak_of(scores, exclusion):
    """(best index, best, runner-up) or None when no score is defined."""
    defined = [(i, s) for i, s in enumerate(scores) if s is not None]
    if not defined:
        return None
    best_i, best = defined[0]
    for i, s in defined:
        if s > best:
            best_i, best = i, s
    runner = max([s for i, s in defined if abs(i - best_i) > exclusion], default=-1.0)
    return best_i, best, runner


def passes(best, runner):
    return best >= 0.5 and (runner <= 0 or best / runner >= 1.3)


def candidate(window, end, length):
    start = end - length
    if start < 0 or end > len(window):
        return None
    return window[start:end]


def envelope_align(ref, window, expected_end, budget):
    if len(ref) < 2560:
        return None
    n = len(ref) // FRAME
    r = envelope(ref, n)
    lags = -((-budget) // FRAME) if budget > 0 else int(budget / FRAME)
    scores = []
    for lag in range(-lags, lags + 1):
        c = candidate(window, expected_end + lag * FRAME, n * FRAME)
        scores.append(None if c is None else corr(r, envelope(c, n)))
    p = peak_of(scores, 1)
    if p is None or not passes(p[1], p[2]):
        return None
    return (p[0] - lags) * FRAME


def refine_reference(ref):
    if len(ref) >= 1600:
        return ref[-1600:]
    if len(ref) >= FRAME:
        return ref
    return None


def refine_scores(r, window, expected_end):
    """Scores for j = -320 … 320, vectorised over the candidates that lie wholly inside the window."""
    length = len(r)
    scores = [None] * 641
    if len(window) < length:
        return scores
    views = sliding_window_view(window, length)  # views[s] = window[s:s+length]
    rr = float((r * r).sum())
    for j in range(-320, 321):
        start = expected_end + j - length
        if start < 0 or start + length > len(window):
            continue
        c = views[start]
        cc = float((c * c).sum())
        if rr == 0 or cc == 0:
            continue
        scores[j + 320] = float((r * c).sum()) / math.sqrt(rr * cc)
    return scores


def sample_refine(ref, window, expected_end):
    r = refine_reference(ref)
    if r is None or float((r * r).sum()) <= 0:
        return None
    p = peak_of(refine_scores(r, window, expected_end), 32)
    if p is None or not passes(p[1], p[2]):
        return None
    return p[0] - 320


def longest_zero_run(x):
    best = run = 0
    for v in (x == 0):
        run = run + 1 if v else 0
        best = max(best, run)
    return best


def decide(c):
    h = c["hole"]
    edge = np.array(c["rightEdge"], dtype=np.float32).astype(np.float64)
    pre = np.array(c["primaryPre"], dtype=np.float32).astype(np.float64)
    window = np.array(c["window"], dtype=np.float32).astype(np.float64)
    preceding = np.array(c["preceding"], dtype=np.float32).astype(np.float64)
    index, budget, e = c["holeIndex"], c["budget"], len(edge)
    out = {"refusal": None, "contentPositive": False, "alignedHoleStart": None, "gain": None, "levels": None,
           "hole": None, "edge": None}
    region = window[max(0, index - budget): min(len(window), index + h + budget)]
    if len(region) == 0 or content_frames(region) < 6 or segment_level(region) < 0.004:
        out["refusal"] = "content"
        return out
    out["contentPositive"] = True
    if h < 1280:
        out["refusal"] = "alignment"
        return out
    expected = c["expectedStart"]
    if expected is None:
        coarse = envelope_align(pre, window, index, budget)
        fine = None if coarse is None else sample_refine(pre, window, index + coarse)
        if fine is None:
            out["refusal"] = "alignment"
            return out
        g = index + coarse + fine
    else:
        fine = sample_refine(pre, window, expected)
        if fine is None or abs(fine) > c["residual"]:
            out["refusal"] = "alignment"
            return out
        g = expected + fine
    if g < 0 or g + h + e > len(window):
        out["refusal"] = "alignment"
        return out
    x, y = window[g:g + h], window[g + h:g + h + e]
    if longest_zero_run(x) >= 3840:
        out["refusal"] = "parallelZero"
        return out
    if c["holesPatched"] >= 8 or c["patchedSamples"] + h > 0.3 * max(c["emitted"] + h, 106667):
        out["refusal"] = "budget"
        return out
    lp, lx = segment_level(preceding), segment_level(x)
    g0 = min(max(lp / lx, 0.25), 4.0) if lp > 0 and lx > 0 else 1.0
    peak = float(np.abs(np.concatenate([x, y])).max())
    gain = 0.95 / peak if g0 * peak > 0.95 else g0
    fade = np.minimum(np.arange(h) / 192, 1.0) if expected is None else np.ones(h)
    out.update(alignedHoleStart=int(g), gain=gain, levels=[segment_level(region), lp, lx],
               hole=np.clip(fade * (gain * x), -1, 1).tolist())
    if e > 0:
        t = (np.arange(e) + 1) / e
        out["edge"] = np.clip(gain * ((1 - t) * y) + t * edge, -1, 1).tolist()
    return out


def verify(c):
    tail = np.array(c["tail"], dtype=np.float32).astype(np.float64)
    window = np.array(c["window"], dtype=np.float32).astype(np.float64)
    if content_frames(tail) < 6 or content_frames(window) < 6:
        return {"verify": "indecisive", "reason": "quiet"}
    coarse = envelope_align(tail, window, c["expectedIndex"], c["budget"])
    if coarse is None:
        return {"verify": "indecisive", "reason": "weakPeak"}
    r = refine_reference(tail)
    if r is None:
        return {"verify": "indecisive", "reason": "coverage"}
    if float((r * r).sum()) <= 0:
        return {"verify": "indecisive", "reason": "quiet"}
    highest = max([s for s in refine_scores(r, window, c["expectedIndex"] + coarse) if s is not None], default=-1.0)
    if highest >= 0.98:
        return {"verify": "identical", "reason": "ok"}
    if highest >= 0.5:
        return {"verify": "distinct", "reason": "ok"}
    return {"verify": "indecisive", "reason": "weakPeak"}


def anchor(c):
    tail = np.array(c["tail"], dtype=np.float32).astype(np.float64)
    segment = np.array(c["segment"], dtype=np.float32).astype(np.float64)
    out = {"offset": None, "reason": None, "best": None}
    if content_frames(tail) < 6 or content_frames(segment) < 6 or len(tail) < 2560:
        out["reason"] = "quiet"
        return out
    diff = c["tailEndNanos"] - c["segmentStartNanos"]
    tail_index = abs(diff) * 16000 // 10 ** 9 * (1 if diff >= 0 else -1)  # truncated toward zero
    n = len(tail) // FRAME
    r = envelope(tail, n)
    lo, hi = int(c["minOffset"] / FRAME), int(c["maxOffset"] / FRAME)
    if hi < lo:
        out["reason"] = "coverage"
        return out
    scores = []
    for k in range(lo, hi + 1):
        cand = candidate(segment, tail_index - k * FRAME, n * FRAME)
        scores.append(None if cand is None else corr(r, envelope(cand, n)))
    p = peak_of(scores, 1)
    if p is None:
        out["reason"] = "coverage"
        return out
    if p[1] < 0.5:
        out["reason"] = "weakPeak"
        return out
    if not passes(p[1], p[2]):
        out["reason"] = "ambiguousRatio"
        return out
    coarse = (lo + p[0]) * FRAME
    fine = sample_refine(tail, segment, tail_index - coarse)
    if fine is None:
        out["reason"] = "weakPeak"
        return out
    offset = coarse - fine
    out["best"] = offset
    if offset < c["minOffset"] or offset > c["maxOffset"]:
        out["reason"] = "weakPeak"
    else:
        out.update(offset=offset, reason="ok")
    return out


def seam(c):
    head = np.array(c["head"], dtype=np.float32).astype(np.float64)
    body = np.array(c["body"], dtype=np.float32).astype(np.float64)
    keep = c["keep"]
    kept = len(head) if keep is None else keep
    f = fade_for(len(head), kept, len(body), c["skip"], c["fadeSamples"])
    gain = head_gain(head, keep, f)
    return {"contentFrames": content_frames(head), "segmentLevel": segment_level(head), "headGain": gain,
            "compose": compose(head, kept, body, c["skip"], np.float32(gain), c["fadeSamples"]).tolist()}


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)["cases"]
    kinds = {"decide": decide, "verify": verify, "anchor": anchor, "seam": seam}
    json.dump({"cases": [kinds[c["kind"]](c) for c in cases]}, sys.stdout)


if __name__ == "__main__":
    main()
