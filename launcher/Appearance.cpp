#include "Appearance.h"
