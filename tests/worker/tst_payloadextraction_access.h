#pragma once
// Reaches the worker's two extractors and its progress counter from tests and benchmarks.

#include "UpgradeToolThread.h"

class PayloadExtractionAccess
{
public:
    static void unZipResourceFiles(UpgradeToolThread &worker, const QString &zipPath,
                                   const QString &destDir)
    {
        worker.unZipResourceFiles(zipPath, destDir);
    }
    static void unZipResourceMainTool(UpgradeToolThread &worker) { worker.unZipResourceMainTool(); }
    static void setProgress(UpgradeToolThread &worker, double value) { worker.m_progress = value; }
    static double progress(const UpgradeToolThread &worker) { return worker.m_progress; }
};
