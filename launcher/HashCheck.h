#pragma once
#include <QString>

// True when CertUtil's SHA-1 of filePath equals the text of its ".dat" companion (any letter
// case). Blocks the calling thread while CertUtil runs, at most 30 s.
bool verifyFileSha1(const QString &filePath);
