// Process entry of ktrdtv: the program's main around the C64DTV.
#include "app/main.h"
#include "dtv/c64dtv.h"

int main(int argc, char **argv)
{
    return ktr::main_program(ktr::c64dtv_machine_ops, argc, argv);
}
