// Process entry of both programs: hands the arguments to the program's main.
#include "core/main.h"

int main(int argc, char **argv)
{
    return ktr::main_program(argc, argv);
}
