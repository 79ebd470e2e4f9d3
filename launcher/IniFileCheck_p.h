#pragma once
// Internals of IniFileCheck.cpp, reached by its tests.

#include <QByteArray>
#include <QStringList>

namespace detail {

// The value texts of an INI file as the toolkit's reader unescapes them, before it turns them
// into values: one per value, or one per element of a list value. Every value of every group,
// in file order; keys and group names are not needed.
QStringList iniValueTexts(const QByteArray &data);

// False when the toolkit would decode the text from a binary form ("@Variant(" or "@DateTime(",
// up to a closing ")") that the check does not find sound.
bool isSafeValueText(const QString &text);

} // namespace detail
