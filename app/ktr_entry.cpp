// Process entry of ktr: the program's main around the C64.
#include "app/main.h"
#include "c64/c64.h"

int main(int argc, char **argv)
{
    return ktr::main_program(ktr::c64_machine_ops, argc, argv);
}
