#include "HashCheck.h"
