// Debug setting `DoCoreDump`.
#include "core/debug.h"

#include "core/resources.h"

namespace ktr {

namespace {

// Keeps the DoCoreDump setting in one static integer, written through debug_set_core_dump, which
// accepts every value, and read through debug_core_dump.
int do_core_dump = 0;

const resource_int_decl int_settings[] = {
    {"DoCoreDump", 0, RES_EVENT_NO, 0, &do_core_dump, debug_set_core_dump, nullptr},
    {},
};

} // namespace

int debug_register_resources()
{
    return resource_declare_ints(int_settings);
}

int debug_set_core_dump(int value, void *)
{
    do_core_dump = value;
    return 0;
}

int debug_core_dump()
{
    return do_core_dump;
}

} // namespace ktr
