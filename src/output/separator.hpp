#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::output {

// The last text delivered into a program: which window, how it ended, and when.
struct PreviousDelivery {
    // The window's id (never 0: a delivery into a window nobody can name is not remembered).
    std::uint64_t window_id {0};
    // Its process, 0 when unknown: a later window given the same id by another program, or by
    // the same program started again, is not the one the text went into.
    std::uint32_t process_id {0};
    // The text's last character (UTF-8), empty for an empty text.
    std::string last_char;
    std::chrono::steady_clock::time_point at {};

    bool operator==(PreviousDelivery const&) const = default;
};

// How long after a delivery the next one into the same window still reads as its continuation.
// A user who dictates sentence after sentence pauses to think for seconds, sometimes half a
// minute; the longer the gap, the likelier it is that the caret has moved meanwhile (a click
// into another field of the same browser window, an Enter typed by hand), and a space at the
// start of an empty field is a fault of its own. One minute covers the pauses of one train of
// thought and little more.
inline constexpr std::chrono::seconds continuation_limit {60};

// What `text`, about to be delivered into `window_id` (of process `process_id`, 0 when unknown) at
// `now`, needs in front of it so that it does not run into the previous delivery: one space when
// the previous one went into the same window (an equal, known id of the same process) within
// continuation_limit, did not end in white space or an
// opening bracket or quote, and `text` starts with neither white space nor punctuation that
// attaches to the word before (". , ! ? : ; …", closing brackets and quotes). Chinese and
// Japanese, written without spaces, get none either. Otherwise nothing.
std::string_view separator_before(std::string_view text, std::uint64_t window_id, std::uint32_t process_id,
    std::chrono::steady_clock::time_point now, std::optional<PreviousDelivery> const& previous);

// The record of `text` delivered into `window_id` of `process_id` at `now`; nullopt for an
// unknown window.
std::optional<PreviousDelivery> delivery_record(std::string_view text, std::uint64_t window_id, std::uint32_t process_id,
    std::chrono::steady_clock::time_point now);

}
