// Registers a payload's resources before main(), as compiled-in resources are. The data is a
// binary resource file that the build embedded (tools/payload/payload_assembly.py) with the main
// tool's bytes on a page boundary; the toolkit reads it in place, without a copy.
#include <QResource>

extern "C" const unsigned char TAVEX_PAYLOAD_SYMBOL[];

namespace {

struct PayloadRegistration
{
    PayloadRegistration() { QResource::registerResource(TAVEX_PAYLOAD_SYMBOL); }
    ~PayloadRegistration() { QResource::unregisterResource(TAVEX_PAYLOAD_SYMBOL); }
};

const PayloadRegistration registration;

} // namespace
