// Fuzz target: a TAP or T64 file (the first byte chooses) attached to the datasette, played for a while with
// the motor on, then taken out.
#include "tests/fuzz/fuzz_targets.h"

#include "c64/c64mem.h"
#include "media/datasette.h"
#include "media/tap.h"
#include "media/tape.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_tape(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up() || size == 0) {
        return 0;
    }
    const bool tap = (data[0] & 1) == 0;
    const std::string path = fuzz::input_file(data + 1, size - 1, tap ? "tape.tap" : "tape.t64");
    if (tape_attach_now(1, path.c_str()) == 0) {
        datasette_issue_command(DATASETTE_CONTROL_START);
        datasette_set_motor(1);
        test::c64_machine_run::frames(8);
        datasette_issue_command(DATASETTE_CONTROL_FORWARD);
        test::c64_machine_run::frames(2);
        datasette_issue_command(DATASETTE_CONTROL_REWIND);
        test::c64_machine_run::frames(2);
        datasette_issue_command(DATASETTE_CONTROL_START);
        test::c64_machine_run::frames(2);
        datasette_issue_command(DATASETTE_CONTROL_STOP);
        datasette_set_motor(0);
        if (!tap) {
            // The Kernal's header search through the tape traps, as a LOAD from a T64 meets it.
            tape_find_header_trap();
            tape_receive_trap();
        }
    }
    tape_detach_now(1);
    return 0;
}

} // namespace ktr
