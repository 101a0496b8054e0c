// The shutdown list run by the exit handler.
#include "core/shutdown.h"

#include "core/cmdline.h"
#include "core/resources.h"

namespace ktr {

void machine_release_all()
{
    option_registry_free();
    resource_teardown();
}

} // namespace ktr
