#pragma once
// Whether the toolkit's INI reader may be given a file. It turns "@Variant(...)" and
// "@DateTime(...)" values back into values from their binary form (a group's values when one of
// them is read, every value when the file is written) and allocates whatever a count in that
// form claims: a few bytes that claim millions of entries throw std::bad_alloc from inside the
// toolkit, and a failed write stays pending in its process-wide cache of the file, to be retried
// by the next settings object. So the file is checked before any settings object opens it.

#include <QString>

// False when the file exists and one of its binary values is damaged, claims more than it
// holds, nests deeper than 32 levels or is of a kind not checked here (pictures, brushes and the
// like, which the launcher's settings files do not hold). A missing or unreadable file is usable:
// the toolkit reads nothing from it either. Reads the file once; any thread.
bool isIniFileUsable(const QString &iniPath);
