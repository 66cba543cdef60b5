/*
 * Keeps the expected key names of one output line as plain data; their sequence is part of the
 * expectation, so adding, removing or moving a key in that line calls for the same change here.
 */
#pragma once
// The keys of the "dropout_repair" line, in the order the repair writes them.

#include <string>
#include <vector>

namespace scrivet::testsupport {

// Being inline, the list is one object shared by all sources that include this header.
inline const std::vector<std::string> repairLineKeys = {
    "holes", "patched", "refused_align", "refused_content", "refused_pzero", "refused_budget", "refused_elapsed",
    "refused_unavailable", "hole_ms", "patched_ms", "region_switch", "cause", "anchor_state", "anchor_ms",
    "anchor_attempts", "reanchors", "anchor_elapsed_ms", "anchor_from_seed", "anchor_reason", "carry_seed",
    "carry_publish", "anchor_ms_max", "verify_reason", "best_offset", "boundary_hits", "anchor_misses",
    "patched_pos_ms", "unrepaired_pos_ms", "content_neg_ms", "dropped_windows", "unk_unverified", "unk_right_lag",
    "unk_left_missing", "unk_epoch", "unk_contention", "wait_patch", "wait_refuse", "wait_deadline", "wait_final",
    "wait_ms_max", "pts_trims", "pts_epochs", "verdict", "backstop"};

} // namespace scrivet::testsupport
