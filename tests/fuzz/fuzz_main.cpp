// libFuzzer entry for one fuzz target: the build names the target function in FUZZ_TARGET.
#include <cstddef>
#include <cstdint>

namespace ktr {
int FUZZ_TARGET(const uint8_t *data, size_t size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return ktr::FUZZ_TARGET(data, size);
}
