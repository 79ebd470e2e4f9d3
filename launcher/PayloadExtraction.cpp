#include "UpgradeToolThread.h"
