#pragma once
// The toolkit writes an INI file through a temporary beside it, "<file>." and six letters or
// digits, and renames that over the file at the end (where the file system has unnamed files, it
// gives the temporary that name just before the rename). A process ended in between leaves the
// temporary behind for good: no later write looks for it.

#include <QString>

// Removes such temporaries of iniPath: regular files of exactly that name form in the file's
// folder, never a link or a folder. It holds the toolkit's own lock on the file meanwhile, so a
// writer at work keeps its temporary. False when another holder keeps that lock past a short
// wait: the temporaries then stay for a later call. Any thread.
bool removeIniLeftovers(const QString &iniPath);
