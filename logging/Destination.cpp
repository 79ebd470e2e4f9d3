/*
 * Defines the destination interface's out-of-line virtual destructor.
 */
#include "Destination.h"

namespace TavexLogging {

Destination::~Destination() = default;

} // namespace TavexLogging
