// The rules that turn the pitch track into notes, all in one place. Times are in
// seconds of sound, pitches in cents; the track's frames come every 11.6 ms.
//
// A note begins where the pitch settles on a new note (or after a rest) and ends
// where it leaves it. Slides and attacks belong to no note. A note's centre is the
// mean of its steady part, its vibrato the periodic swing around that centre.
#pragma once

// A break in the readings this long is a rest (or a bow lifted): the note before
// it has ended. Shorter breaks are the track passing over a bow change or a scratch.
constexpr double NOTE_REST_SECONDS = 0.03;
// Two neighbouring frames this far apart are a change of note without a slide: no
// vibrato or slide moves the pitch that far in 11.6 ms (45 cents at 7.5 Hz moves
// it 25 cents at most).
constexpr double NOTE_JUMP_CENTS = 60.0;

// A slide: the pitch moving one way faster than NOTE_SLIDE_CENTS_PER_SECOND for
// longer than NOTE_SLIDE_SECONDS. Vibrato moves as fast but turns back within half
// a cycle (0.11 s at 4.5 Hz, and only part of that above the rate); a slide of
// 0.3 s keeps going.
constexpr double NOTE_SLIDE_CENTS_PER_SECOND = 150.0;
constexpr double NOTE_SLIDE_SECONDS = 0.14;
// The pitch's rate is fitted over this span, so that a cent of jitter from frame
// to frame does not look like movement.
constexpr double NOTE_SLOPE_SECONDS = 0.05;

// Between slides, parts of the pitch whose means differ by more than this are
// different notes (a semitone is 100 cents; vibrato of +-45 cents averages out
// over NOTE_MIN_PART_SECONDS).
constexpr double NOTE_SPLIT_CENTS = 50.0;
constexpr double NOTE_MIN_PART_SECONDS = 0.1;
// The pitch smoothed over about one vibrato cycle, to see where a note settles.
constexpr double NOTE_SMOOTH_SECONDS = 0.2;
// The steady part runs from the first frame where the smoothed pitch is within
// this of the note's median and the pitch moves slower than the slide rate, to the
// last such frame: the attack's scoop, the step from the note before and the
// release's fall are left out (under vibrato up to half a cycle at each end, which
// costs the note nothing but length).
constexpr double NOTE_SETTLE_CENTS = 20.0;
// Notes whose steady part is shorter are not counted (grace notes, passing tones).
constexpr double NOTE_MIN_STEADY_SECONDS = 0.15;

// Vibrato: swings of the pitch (peak to trough) of at least this size, at a rate
// between the two limits, over at least VIBRATO_MIN_CYCLES cycles. Smaller swings
// are the bow's and the track's jitter.
constexpr double VIBRATO_MIN_SWING_CENTS = 6.0;
constexpr double VIBRATO_MIN_HZ = 2.5;
constexpr double VIBRATO_MAX_HZ = 12.0;
constexpr double VIBRATO_MIN_CYCLES = 1.5;
// The track reads the mean pitch of its window (TRACK_WINDOW_SAMPLES, 46 ms),
// which narrows a fast vibrato (by 18 % at 7.5 Hz); the width is widened back by
// that window's response at the measured rate.
constexpr double VIBRATO_TRACK_WINDOW_SECONDS = 2048.0 / 44100.0;

// The note going on now is judged on its last second at most (the large tuner
// shows its centre and its vibrato), and shown once this much of it is steady.
constexpr double CURRENT_NOTE_SECONDS = 1.0;
constexpr double CURRENT_NOTE_MIN_SECONDS = 0.1;
// ... going back from the newest frames while they stay this near their median.
constexpr double CURRENT_NOTE_BAND_CENTS = 70.0;

// Frames kept for the piece of sound going on (95 s at 512-sample frames): a
// longer phrase without any rest is ended there and started afresh.
constexpr int NOTE_PIECE_FRAMES = 8192;
