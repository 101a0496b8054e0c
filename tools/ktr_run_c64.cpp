// ktr_run c64: the C64 as the headless runner sees it.
#include "c64/c64.h"
#include "c64/c64mem.h"
#include "tools/ktr_run_machine.h"

namespace ktr {

namespace {

void set_basic_end(std::uint16_t end)
{
    std::uint16_t start = 0;
    c64mem_basic_bounds_get(&start, nullptr);
    c64mem_basic_bounds_set(start, end);
}

} // namespace

const ktr_run_profile ktr_run_c64_profile = {"c64", &c64_machine_ops, [] { return mem_map.ram; },
                                             c64mem_screen_geometry, set_basic_end};

} // namespace ktr
