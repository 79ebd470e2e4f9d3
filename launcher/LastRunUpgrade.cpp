#include "LastRunUpgrade.h"
