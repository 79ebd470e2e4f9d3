#pragma once

// Log levels and their fixed line texts.

namespace TavexLogging {

// Int-valued on purpose: levels outside 0..6 are legal and reach destinations unchanged.
enum LogLevel : int {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
    Silent = 6
};

// Indexed by level; every text but Silent's is five characters wide.
extern const char *const levelTexts[7];

// The text written for a level: levels outside 0..6 are written as "INFO ".
const char *levelText(int level);

} // namespace TavexLogging
