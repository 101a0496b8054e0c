// Program start-up and shutdown.
#include "core/main.h"

#include <cstdio>

namespace ktr {

int main_program(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::printf("ktr, a Commodore 64 emulator\n");
    return 0;
}

} // namespace ktr
