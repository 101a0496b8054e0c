// Process entry of ktr: the program's main around the C64.
#include "app/main.h"
#include "app/sdl_backends.h"
#include "c64/c64.h"
#include "c64/c64resources.h"
#include "c64/c64snapshot.h"
#include "cart/cartridge.h"
#include "win/uicart.h"
#include "win/uisettings_sheets.h"
#include "win/uisnapshot.h"

// Wires the user-interface modules to the C64 and then hands control to main_program. The SDL back
// ends are installed first, next the snapshot, cartridge and ROM-set callbacks, so all are in
// place before start-up runs; main_program's result is the process's exit code.
int main(int argc, char **argv)
{
    ktr::sdl_backends_install();
    ktr::uisnapshot_set_machine({ktr::c64_snapshot_save_file, ktr::c64_snapshot_load_file});
    ktr::uicart_set_machine({ktr::cartridge_insert_image, ktr::cartridge_remove_image, ktr::cartridge_set_default,
                            ktr::cartridge_type_loadable, ktr::cartridge_attached_type});
    ktr::uirom_set_machine({ktr::c64_romset_describe, ktr::c64_romset_load_file, ktr::c64_romset_save_file,
                            ktr::c64_romset_archive_add});
    return ktr::main_program(ktr::c64_machine_ops, argc, argv);
}
