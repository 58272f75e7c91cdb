// The plan of one scan_image call: which variant of the scan runs, chosen once
// from mask, channels and s. Every rule that picks a variant is here, each
// threshold a named constant beside the measurement that set it; the parts
// that carry a variant out (strip_scan, window_table, bound_window,
// extreme_passes, row_maxima) take the plan's word for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "row_maxima.h"

namespace vecspan_engine {

// How the windows are walked.
enum class Walk {
  alike,   // every window has the same outcome: no channels, or mask 1
  table,   // one window's distances in a table carried along the image row
  strips,  // strips of output columns over distances kept per pixel pair
};

// --- Table or ring -------------------------------------------------------
//
// Whether the scan keeps one window's distances in a table carried along the
// image row (row i holding its distances to partners i+1 .. n-1) instead of
// searching rows again straight from the distances kept per pixel pair. At
// large masks the kept distances of a strip outgrow the caches many times
// over (14 MB at mask 35, with 8 output columns per strip), so that every
// search waits for memory, while a table row is contiguous; but the table
// costs mask * n distances per pixel and a copy of its rows. Measured (masks
// 21 to 51, s 0 to 2147483647, one channel and three): the table wins at deep
// pruning, and with one channel, whose distances are cheap, from mask 41 on
// whatever s, from 35 with a pass and from 33 with three (at mask 33 without
// passes it was 0.84x the scan over kept distances).
constexpr std::int32_t TABLE_MASK = 27;
// Up to this mask the scratch holds room for rows copied by the passes or for
// the window's table (4 * n * (n - 1) bytes); beyond it the passes search the
// kept distances directly, as the scratch of such masks is large enough.
constexpr std::int32_t LARGEST_COPIED_MASK = 51;
// A variant from `mask` on with at least `passes` passes; a rule is a list of
// them, any one of which takes it.
struct FromMask {
  std::int32_t mask;
  std::int32_t passes;
};
template <std::size_t COUNT>
constexpr bool reaches(const FromMask (&rule)[COUNT], std::int32_t mask, std::int32_t s) {
  for (const FromMask& from : rule)
    if (mask >= from.mask && s >= from.passes) return true;
  return false;
}

constexpr FromMask ONE_CHANNEL_TABLE[] = {
    {41, std::numeric_limits<std::int32_t>::min()}, {35, 1}, {33, 3}, {TABLE_MASK, 50}};
constexpr FromMask TABLE[] = {{TABLE_MASK, 100}};

inline bool keeps_window_table(std::int32_t mask, std::int32_t channels, std::int32_t s) {
  if (mask < TABLE_MASK || mask > LARGEST_COPIED_MASK) return false;
  return channels <= 1 ? reaches(ONE_CHANNEL_TABLE, mask, s) : reaches(TABLE, mask, s);
}

// --- Bounds in place of the arc cosine (BoundWindow) ---------------------
//
// With two channels or more the C library's acos is most of a distance's
// cost; with one, the ratio of two pixels is nearly always exactly 1 or -1,
// whose arc cosines are taken once per call (EdgeAngles), so bounds would
// save nothing there.
constexpr std::int32_t BOUNDS_CHANNELS = 2;
// Whether the kept rows hold bounds with s > 0 passes: each pass then takes
// an exact distance alone (a lone arc cosine, whose latency costs about four
// in a batch) and checks it against the window's bounds, which the arc
// cosines the bounds save pay for only in a few passes, fewer on photos
// (their many equal pairs make rows compete) than on random data. Measured
// against exact kept rows (three channels, random 512 x 512 and the photos,
// masks 3 to 15, s 1 to 6): at mask 3 never (1.0 to 1.6x the time); from
// mask 5 on up to (mask - 3) / 2 passes, at most three (0.63 to 0.96x). One
// pass more was 1.05 to 1.27x on a photo at masks 5 and 7, and came within a
// few per cent of 1 at masks 9 to 13 with four passes.
constexpr std::int32_t PASS_BOUNDS_MASK = 5;
constexpr std::int32_t PASS_BOUNDS_LAST_MASK = 15;
constexpr std::int32_t PASS_BOUNDS_MOST = 3;
inline bool bounds_at_passes(std::int32_t mask, std::int32_t s) {
  return mask >= PASS_BOUNDS_MASK && mask <= PASS_BOUNDS_LAST_MASK &&
         s <= std::min((mask - 3) / 2, PASS_BOUNDS_MOST);
}

// Beyond those passes, up to ROW_BOUNDS_MOST, each image row entering the
// kept rows takes bounds or exact distances by the misses of the passes over
// the last output row (ScanPlan::bounds_after): many misses come with many
// pairs at equal distances (photos), whose windows make more pairs exact
// than the bounds save. A window whose kept rows hold bounds in any of its
// image rows goes through BoundWindow (an exact distance is its own bound).
// Measured (thread CPU time, side by side with the engine of 571c1fa; three
// channels, random 256 x 256 and the two photos): misses per window and pass
// were 0.15 to 1.2 on random data (mask 5, s 2 to 6; fewer at larger masks)
// and 1.0 to 3.2 on the photos. Bounds everywhere took random data to
// 0.72-0.84x at mask 5 s 2 to 4, 0.67-0.79x at mask 7 s 3 to 6, 0.64-0.80x
// at masks 9 to 13 beyond bounds_at_passes, but the photos to 1.1-1.4x at
// mask 5 and up to 1.24x at mask 7. With bounds below 1 miss per pass and
// window (0.7 at mask 5, where photo rows below 1 still lost 7-17 % at s 2,
// and 0.8 lost 2 % at s 3) random data keeps most of that (0.88x at mask 5
// s 4, 0.88x at mask 7 s 6), and the photos stay within 1-2 % of exact
// rows. Six passes are the most measured.
constexpr std::int32_t ROW_BOUNDS_MOST = 6;
constexpr std::int64_t ROW_BOUNDS_MISSES = 10;  // per pass and ROW_BOUNDS_WINDOWS windows
constexpr std::int64_t ROW_BOUNDS_MISSES_AT_5 = 7;
constexpr std::int64_t ROW_BOUNDS_WINDOWS = 10;
inline bool bounds_by_row(std::int32_t mask, std::int32_t s) {
  return mask >= PASS_BOUNDS_MASK && mask <= PASS_BOUNDS_LAST_MASK && s >= 1 &&
         s <= ROW_BOUNDS_MOST && !bounds_at_passes(mask, s);
}
// There the distances that the windows over bounds make exact are written
// into the kept rows in place of the bounds and marked in a memo
// (Strip::exact) that a kept row's refill clears, so that the later windows
// that share the pair take it as it is. Without passes (s <= 0) the memo was
// within the noise of the machine (0.97-1.04x, most of it from where the
// linker put the code: one source measured 1.00x and 1.12x at mask 5 s 0 on
// the photos in two builds), and those keep the code they had. With passes
// over bounds everywhere (bounds_at_passes, s >= 1), where each pass makes a
// pair exact, it gained a little: against the same engine without it (thread
// CPU time, 5 repetitions, load average 3-4 on 15 cores), random 256 x 256
// three channels 0.955-1.00x at masks 5 to 9 s 1 to 3 (mask 7: 0.965, 0.955
// at s 1, 2), 0.98-1.00x at masks 11 to 15; the photos 0.976-1.007x at masks
// 5 to 9, coffee 0.98-1.02x at masks 11 to 15.
inline bool takes_exact_memo(std::int32_t mask, std::int32_t s) {
  return bounds_by_row(mask, s) || (s >= 1 && bounds_at_passes(mask, s));
}
// The scratch holds the memo wherever it may be used (the scratch depends on
// mask and channels, not on s).
inline bool keeps_exact_memo(std::int32_t mask, std::int32_t channels) {
  return channels >= BOUNDS_CHANNELS && mask >= PASS_BOUNDS_MASK && mask <= PASS_BOUNDS_LAST_MASK;
}

// --- Passes from the window's extremes (ExtremePasses) --------------------
//
// With one channel a pass can often be taken from the largest and smallest
// values left, without the window's distances; such passes need no kept
// ranks beyond the row maxima, whose fold is then the cheapest. Measured on
// the strips (thread CPU time against exact passes with second maxima, random
// 512 x 512 and the first channel of both photos): at mask 3 they win from
// three passes (0.85-0.94 at s 3, 0.80-0.84 from s 4 on) and lose with fewer
// (1.27-1.35 at s 1, 0.97-1.05 at s 2); at mask 5 from two (0.86-0.88 at s 2;
// 1.05-1.07 at s 1); from mask 7 on from one (s 1: 0.95-0.98 at mask 7,
// 0.90 at 9 and 11, 0.77 at 15); fewer passes cost less with the second
// maxima, whose passes need no sweep over the values. The table tries them at
// every s > 0. Checked again at s 2 (random 256 x 256 and both photos' first
// channel): passes over the distances instead were 1.04-1.12x at mask 5 and
// 1.13-1.24x at mask 7.
//
// On the strips the extremes now come first: a window takes its own pair
// from them too (decide_by_extremes), so that an image row's distances are
// computed and folded only from its first window they leave undecided, and
// 8-bit images, whose windows they always decide, need neither. That moved
// the rule to every s from mask 5 on and to s 2 at mask 3. Measured side by
// side (bench/ratio_sweep, thread CPU time, median of 3, load average 3-6 on
// 15 cores), against 571c1fa and against the engine before (16b18c9), random
// 256 x 256 one channel:
//   mask 3  s 2, 3, 4:     0.87-0.91 0.77-0.80 0.74-0.75 (before: 0.91 0.91 0.95)
//   mask 5  s 0, 1, 2, 3:  0.41 0.57 0.56 0.65 (before: 0.41 0.58 0.60 0.65)
//   mask 7  s 0, 1, 2, 3:  0.37 0.45 0.48-0.50 0.61 (before: 0.37 0.46 0.55 0.62)
//   mask 9  s 0, 1, 2:     0.27 0.32 0.43; masks 11 and 15, s 0 to 2: 0.16-0.34
// and the photos' first channels at masks 5 to 9 s 0 to 3: 0.25-0.73 (before
// 0.26-0.72), at mask 3 s 2 and 3: 0.75-0.85 (before 0.80-0.89).
// Where the extremes cannot take a window (values of both signs, NaN, or
// out of range), its row runs over the distances, so the rows choose
// (ScanPlan::extremes_after): a row after one whose windows they left
// undecided EXTREMES_UNDECIDED_MOST times in EXTREMES_WINDOWS or more runs
// over the distances from its first window, with the kept ranks of exact
// passes, and one window in EXTREMES_PROBE of it checks whether its values
// would do (the test of values alone: a sweep). The thresholds were set on
// random1 with 2, 5 and 20 per mille of its pixels made negative (negP in
// bench/ratio_sweep) and random1 less 128 (signed1), where 1 in 100 and 3 in
// 100 measured alike and 10 in 100 lost up to 1.27x at mask 5 s 1. There,
// taking the extremes after the fold (with the row maxima alone, as the table
// does) is better only with many passes at small masks (mask 3 from s 3,
// masks 5 and 7 from s 4: 1.02-1.07x of the engine before against 1.07-1.22x
// over the distances), and lost elsewhere (up to 1.7x of 571c1fa at mask 7
// s 1), so rows undecided fewer than AFTER_FOLD_UNDECIDED_MOST in 100 times
// there take them after the fold. What is left: those images at 1.04-1.10x
// of the engine before at mask 3 s 2 (where it ran no extremes) and 1.07x at
// mask 5 s 1; signed1 0.99-1.01x of 571c1fa where nothing gained (and 0.62-0.84x
// of the engine before at masks 3 to 7 from s 2 or 3, where its passes lacked
// the second maxima).
constexpr FromMask ONE_CHANNEL_EXTREMES[] = {{3, 2}, {5, std::numeric_limits<std::int32_t>::min()}};
constexpr std::int32_t EXTREMES_PROBE = 16;
constexpr std::int64_t EXTREMES_UNDECIDED_MOST = 2;  // per EXTREMES_WINDOWS windows tried
constexpr std::int64_t EXTREMES_WINDOWS = 100;
constexpr std::int64_t AFTER_FOLD_UNDECIDED_MOST = 50;
inline bool extremes_after_fold(std::int32_t mask, std::int32_t s) {
  return (mask == 3 && s >= 3) || (mask <= 7 && s >= 4);
}

// --- Kept ranks (row_maxima.h) --------------------------------------------
//
// Kept ranks beyond the second cost every window mask * n more steps of the
// fold and save a search wherever a pass finds its first row's first two
// partners set aside. Measured with s 2 and 3 on random images and photos at
// masks 5 to 9: they pay once such misses come to about 0.3 * mask a window
// or more (photos, 2 to 10; random three-channel images about 1, where the
// deeper fold made them 5 to 18 % slower); at mask 3 a search is so short
// that they never do, and at large masks, where searched rows are copied
// first, they did not (0.88x at masks 33 and 41). The scan counts the misses
// of each image row and keeps the further ranks in the next one when they
// come to that.
constexpr std::int32_t DEEP_RANKS_MASK = 5;
constexpr std::int32_t DEEP_RANKS_LAST_MASK = 15;
constexpr std::int64_t DEEP_RANKS_MISSES = 3;  // times mask, per DEEP_RANKS_WINDOWS windows
constexpr std::int64_t DEEP_RANKS_WINDOWS = 10;

// --- Copied rows (WindowRows) ---------------------------------------------
//
// From this mask on a row searched again is copied at its first search in a
// window: measured 0.9x at masks 3 and 5 with s 3, 1.1x at 7 and 9, 5x at 35
// with s 100. Small rows are searched faster straight from the kept
// distances, which lie in the cache; with one pass no row is searched twice
// in a window.
constexpr std::int32_t COPIED_ROWS_MASK = 7;
constexpr std::int32_t COPIED_ROWS_PASSES = 2;

// --- Candidate passes (candidate_passes.h) ---------------------------------
//
// The passes taken from the pairs that the fold writes at a level or above,
// with only the row maxima kept, for the windows whose candidates cannot
// show their pairs. They save the upkeep of the second and further ranks,
// which at mask 15 is most of the fold, and a search per pass; they pay for
// the candidates' stores in the fold, their list and the windows that fall
// back. Measured side by side (thread CPU time, 3 repetitions, random
// 512 x 512 with one to three channels and both photos, masks 5, 7, 9 and
// 15, s 1 to 8; bench/candidate_bench): they win only at mask 15 with two
// channels or more where the passes run over exact distances (s 4 to 8:
// 0.80-0.97, every repetition); they lose where the kept rows hold bounds
// (their candidates are exact: 1.1-1.6x), with one channel (1.04-4.7x
// against the extremes), and at masks 5 to 9 (1.0-1.9x), whose passes are
// short sweeps over few rows while the candidates at a safe level are about
// as many (photos: many equal distances; random data: many close ones).
// Up to CANDIDATES_LAST_MASK a pair's two vectors fit in one 32-bit key
// (candidate_plan forces them there for the benchmarks and tests).
//
// Where bounds_by_row also runs (mask 15, s 4 to 6) the plan takes bounds by
// row: candidates / bounds by row, side by side (bench/candidate_bench,
// thread CPU time, 3 repetitions, load average 5-11 on 15 cores), median
// (range):
//   random 512 x 512, 3 channels  s 4: 1.38 (1.36-1.45)  5: 1.26 (1.25-1.30)
//                                 s 6: 1.10 (1.08-1.11)
//   chelsea                       s 4: 0.87 (0.87-0.90)  5: 0.87 (0.86-0.87)
//                                 s 6: 0.87 (0.86-0.89)
//   coffee                        s 4: 0.96 (0.94-0.99)  5: 0.95 (0.91-0.96)
//                                 s 6: 0.92 (0.89-0.94)
// Against the engine of 4a6b98a (bench/ratio_sweep, the same images, 3
// repetitions, load average 2-14), each with s 4, 5, 6:
//   candidates at s 4 to 6:  random 0.91 0.89 0.86  chelsea 0.80 0.74 0.72
//                            coffee 0.77 0.68 0.65
//   bounds by row there:     random 0.66 0.72 0.81  chelsea 0.92 0.88 0.82
//                            coffee 0.77 0.72 0.71
// The photos gain up to 13 % and random data loses up to 38 %, so bounds by
// row keep s 4 to 6 and the candidates take s 7 and 8 alone, where they
// stand against exact kept rows (candidate_bench, load average 2-7):
// random 0.88 0.88, chelsea 0.90 0.93, coffee 0.94 0.98 at s 7, 8.
constexpr std::int32_t CANDIDATES_LAST_MASK = 15;
constexpr std::int32_t CANDIDATES_MASK = 15;
constexpr std::int32_t CANDIDATES_FIRST_PASSES = 4;
constexpr std::int32_t CANDIDATES_LAST_PASSES = 8;
// The scratch holds the candidates' buckets where some s takes them (it does
// not depend on s).
inline bool keeps_candidate_room(std::int32_t mask, std::int32_t channels) {
  return mask == CANDIDATES_MASK && channels >= BOUNDS_CHANNELS;
}
inline bool takes_candidates(std::int32_t mask, std::int32_t channels, std::int32_t s) {
  return keeps_candidate_room(mask, channels) && s >= CANDIDATES_FIRST_PASSES &&
         s <= CANDIDATES_LAST_PASSES && !bounds_at_passes(mask, s) && !bounds_by_row(mask, s);
}

// How the windows of one image row of the strips take one channel's
// extremes (ScanPlan::extremes_after).
enum class RowExtremes {
  first,       // before any fold (decide_by_extremes), the distances filled on demand
  after_fold,  // the passes from them after the fold (prune_by_extremes)
  none,        // not at all, but for a probe every EXTREMES_PROBE windows
};

struct ScanPlan {
  Walk walk = Walk::strips;
  std::int32_t mask = 0;
  std::int32_t passes = 0;  // s, or 0 for s <= 0
  // Strips: the kept rows hold bounds of the distances (BoundWindow), and
  // every pass's pair is made exact.
  bool bounds = false;
  // Strips: each image row's kept rows hold bounds or exact distances by the
  // last output row's misses (bounds_after), the exact distances of the
  // windows over bounds kept in the memo.
  bool bounds_by_row = false;
  // Strips: the windows over bounds keep the distances they make exact in the
  // memo (Strip::exact); with bounds_by_row, and with passes over bounds
  // (takes_exact_memo).
  bool memo = false;
  // Each pixel's passes are first taken from the window's extremes; those
  // that cannot be run over the distances. On the strips the window's own
  // pair too (decide_by_extremes), before any distance of its image rows is
  // computed or folded: an image row's fold starts at its first window that
  // the extremes leave undecided, and the rows take their distances then. In
  // the table, after the fold (prune_by_extremes).
  bool extremes = false;
  // Strips, with extremes: the rows that the extremes leave too often
  // undecided before the fold try them after it (extremes_after_fold).
  bool after_fold = false;
  // Strips: a row searched again is copied into a contiguous row first.
  bool copied_rows = false;
  // Strips: the kept ranks of an image row, and those of one whose previous
  // row's passes missed often (the same where deep ranks never pay).
  std::int32_t ranks = 1;
  std::int32_t deep_ranks = 1;
  // Strips, s > 0: passes from candidate pairs first (CandidatePasses); the
  // buckets take the copied rows' scratch (its end, where rows are copied).
  bool candidates = false;

  // Whether the next image row's kept rows hold bounds, with bounds_by_row,
  // from the misses of the passes over the `windows` windows of the last
  // output row (bounds before the first).
  bool bounds_after(std::int64_t misses, std::int64_t windows) const {
    const std::int64_t most = mask == 5 ? ROW_BOUNDS_MISSES_AT_5 : ROW_BOUNDS_MISSES;
    return misses * ROW_BOUNDS_WINDOWS < windows * passes * most || windows == 0;
  }

  // Whether the next image row's windows try the extremes before any fold,
  // from those of the last row that tried them (every window, or every
  // EXTREMES_PROBE-th) and those they left undecided (the extremes before
  // the first).
  RowExtremes extremes_after(std::int64_t undecided, std::int64_t tried) const {
    if (!extremes) return RowExtremes::none;
    if (undecided * EXTREMES_WINDOWS < tried * EXTREMES_UNDECIDED_MOST || tried == 0)
      return RowExtremes::first;
    if (after_fold && undecided * EXTREMES_WINDOWS < tried * AFTER_FOLD_UNDECIDED_MOST)
      return RowExtremes::after_fold;
    return RowExtremes::none;
  }

  // The kept ranks of the next image row, from the misses of the passes over
  // the `windows` windows of the last one.
  std::int32_t ranks_after(std::int64_t misses, std::int64_t windows) const {
    const bool deep = windows > 0 && misses * DEEP_RANKS_WINDOWS >= windows * DEEP_RANKS_MISSES * mask;
    return deep ? deep_ranks : ranks;
  }
};

// A strips plan with candidate passes over exact distances, keeping `ranks`
// (1 or 2; 0: those of `plan`) for the windows that fall back to the passes
// over the kept rows.
inline ScanPlan candidate_plan(ScanPlan plan, std::int32_t ranks) {
  if (plan.walk != Walk::strips || plan.passes <= 0 || plan.mask > CANDIDATES_LAST_MASK) return plan;
  plan.candidates = true;
  // The buckets hold the distances the fold reads: bounds there would make
  // the candidates' check unsound.
  plan.bounds = false;
  plan.bounds_by_row = false;
  plan.memo = false;
  plan.extremes = false;
  if (ranks > 0) plan.ranks = plan.deep_ranks = ranks;
  return plan;
}

// The plan without candidate passes (the benchmarks' reference).
inline ScanPlan plan_over_kept_ranks(std::int32_t mask, std::int32_t channels, std::int32_t s) {
  ScanPlan plan;
  plan.mask = mask;
  plan.passes = std::max(s, 0);
  if (channels == 0 || mask == 1) {
    plan.walk = Walk::alike;
    return plan;
  }
  if (keeps_window_table(mask, channels, s)) {
    plan.walk = Walk::table;
    plan.extremes = channels == 1 && s > 0;
    return plan;
  }
  plan.bounds = channels >= BOUNDS_CHANNELS && (s <= 0 || bounds_at_passes(mask, s));
  plan.bounds_by_row = channels >= BOUNDS_CHANNELS && bounds_by_row(mask, s);
  plan.memo = channels >= BOUNDS_CHANNELS && takes_exact_memo(mask, s);
  plan.extremes = channels == 1 && reaches(ONE_CHANNEL_EXTREMES, mask, s);
  plan.after_fold = plan.extremes && extremes_after_fold(mask, s);
  plan.copied_rows = mask >= COPIED_ROWS_MASK && mask <= LARGEST_COPIED_MASK && s >= COPIED_ROWS_PASSES;
  // (Strips with extremes: rows whose windows try the extremes first keep
  // the row maxima alone, ScanPlan::extremes_after.)
  plan.ranks = s <= 0 ? 1 : 2;
  const bool deep = plan.ranks == 2 && mask >= DEEP_RANKS_MASK && mask <= DEEP_RANKS_LAST_MASK;
  plan.deep_ranks = deep ? std::min(s, MOST_KEPT - 1) + 1 : plan.ranks;
  return plan;
}

inline ScanPlan plan_scan(std::int32_t mask, std::int32_t channels, std::int32_t s) {
  ScanPlan plan = plan_over_kept_ranks(mask, channels, s);
  if (takes_candidates(mask, channels, s)) plan = candidate_plan(plan, 1);
#if defined(VECSPAN_FORCE_CANDIDATES)
  // Test builds only: the candidate passes wherever they can run, keeping
  // VECSPAN_FORCE_CANDIDATES ranks (0: the plan's), for the bit-identity sweeps.
  plan = candidate_plan(plan, VECSPAN_FORCE_CANDIDATES);
#endif
  return plan;
}

}  // namespace vecspan_engine
