// Debug setting: whether a crash is left to the host so that it can produce a core dump.
#pragma once

namespace ktr {

int debug_register_resources();
int debug_set_core_dump(int value, void *param = nullptr);
// The value of `DoCoreDump`.
int debug_core_dump();

} // namespace ktr
