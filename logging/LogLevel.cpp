/*
 * Maps int levels to their fixed texts.
 */
#include "LogLevel.h"

namespace TavexLogging {

const char *const levelTexts[7] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", ""};

const char *levelText(int level)
{
    // The unsigned cast turns negative levels into large values, so -1 also gets Info's text.
    return static_cast<unsigned>(level) <= 6u ? levelTexts[level] : levelTexts[Info];
}

} // namespace TavexLogging
