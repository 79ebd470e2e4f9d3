#include "DesktopShortcut.h"
