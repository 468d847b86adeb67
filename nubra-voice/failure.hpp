// Every way the program fails, and every cause for which a session closes,
// in one type. Their words (a "closed" report's reason) and the program's
// exit status are main.cpp's, and only main.cpp's.
#pragma once

#include <string_view>

namespace voice {

enum class failure {
    // The program ends with status 1 (its session closed without a reason).
    setup,       // the WebRTC set-up failed at start
    unreadable,  // an input line did not decode
    lineTooLong, // an input line over the limit
    input,       // reading the input failed
    output,      // writing a report failed (a full device, a reader gone)
    // The session closes with the word as its reason; the program goes on.
    offer,        // an "offer" command failed
    answer,       // an "answer" command failed
    connection,   // a peer's connection failed, went silent or never came up
    channel,      // the service partner of an app's data channel failed
    tooMuchSound, // a "sound" command found its player's queue full
    sound,        // a packet could not be written to its track
};

// The word of each failure, handed down from main.
using wordOf = std::string_view (*)(failure);

} // namespace voice
