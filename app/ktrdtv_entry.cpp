// Process entry of ktrdtv: the program's main around the C64DTV.
#include "app/main.h"
#include "app/sdl_backends.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvflash.h"
#include "dtv/c64dtvsnapshot.h"
#include "win/uisettings_sheets.h"
#include "win/uisnapshot.h"

// Wires the user-interface modules to the C64DTV, then hands control to main_program. Back ends
// and callbacks, here with a blank-image creator and no cartridge functions, are set before
// start-up; main_program's result is the exit code.
int main(int argc, char **argv)
{
    ktr::sdl_backends_install();
    ktr::uisnapshot_set_machine({ktr::c64dtv_snapshot_save_file, ktr::c64dtv_snapshot_load_file});
    ktr::ui_c64dtv_set_image_creator(ktr::create_blank_image);
    ktr::uirom_set_machine({ktr::c64dtv_romset_describe, ktr::c64dtv_romset_load_file, ktr::c64dtv_romset_save_file,
                            ktr::c64dtv_romset_archive_add});
    return ktr::main_program(ktr::c64dtv_machine_ops, argc, argv);
}
