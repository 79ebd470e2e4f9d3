#include "ProcessDetection.h"
