#include "ConfigPaths.h"
