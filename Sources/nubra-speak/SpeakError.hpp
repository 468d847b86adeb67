#pragma once

namespace speak {

// The ways nubra-speak ends in failure; the program's entry gives each its
// word and exit status.
enum class SpeakError {
    noEncoder,    // the Opus encoder cannot be made
    badInput,     // a line is not a sentence, or standard input cannot be read
    outputFailed, // standard output takes no more (a full disk, a reader gone)
};

} // namespace speak
