#include "TavexLog.h"
