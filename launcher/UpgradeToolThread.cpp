#include "UpgradeToolThread.h"

UpgradeToolThread::UpgradeToolThread() : QThread(nullptr) {}
UpgradeToolThread::~UpgradeToolThread() = default;
void UpgradeToolThread::run() {}
