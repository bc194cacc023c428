// What the Wayland rows judge in the player's record of pictures (KAVREL_RECORD): runs,
// stops, steps and pace, from the frames and model times the player wrote for every
// picture it set, however slowly a busy test process can look at the screen. The
// screen is only asked whether it shows a frame the record had there meanwhile.
#pragma once

#include "picture_record.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kavrel::e2e {

inline constexpr auto record_patience = std::chrono::seconds(20);

// The start pace: a pass's own 68 us and the start count's 1000001 steps of 40 ns,
// the README's 40.07 ms a frame.
inline constexpr RecordTime start_pace = std::chrono::microseconds(68) + 1000001 * std::chrono::nanoseconds(40);

// The picture before the first `from` and every one after it, once at least `count`
// follow it: their steps are those the player took after it had written `from`
// pictures. Throws when they do not come within the patience.
std::vector<Shown> pictures_after(const PictureRecord& record, std::size_t from, std::size_t count);

// The last `count` + 1 pictures (`count` steps), once `settle` + `count` pictures
// follow the first `from`: a pace after a change of it, which the player takes at the
// end of a pass once the compositor has delivered the input, at a time of its own.
std::vector<Shown> settled_pictures(const PictureRecord& record, std::size_t from, std::size_t settle, std::size_t count);

// "" when, after the first `from` pictures, a run command turned the player to
// `direction`: single steps of `before` (the run or stop it was in; 0 for none) until
// the pass that took the key, that pass two frames in `direction` (the command's own
// step and the run's), then single steps in `direction`, `checked` of them. Otherwise
// what the record shows instead.
std::string command_run(const PictureRecord& record, std::size_t from, int before, int direction, int checked = 4);

// "" when, after the first `from` pictures and at most `settle` steps of anything (a
// pace that changed meanwhile), the player steps one frame in `direction` for
// `checked` pictures in a row. Otherwise what the record shows instead.
std::string steady_run(const PictureRecord& record, std::size_t from, int direction, std::size_t settle = 0, int checked = 4);

// Every picture so far, once the player has set none for `still` (it stopped), up to
// the patience; throws if it keeps setting pictures.
std::vector<Shown> wait_until_stopped(const PictureRecord& record,
                                      std::chrono::milliseconds still = std::chrono::milliseconds(800));

// Frames moved forward per second of model time over `pictures`: exact for a pace
// faster than the display, where a picture comes every refresh however many frames
// the model moved on meanwhile.
double frames_per_model_second(const std::vector<Shown>& pictures);

// Frames a second at the median model time a frame took over `pictures`' steps: a
// slower pace's, which a slip (a wake-up too late for the model to make up) or a step
// still at the old pace does not move.
double median_frames_per_second(const std::vector<Shown>& pictures);

// The model time from each picture to the next, in milliseconds, for messages.
std::string intervals_of(const std::vector<Shown>& pictures);

} // namespace kavrel::e2e
