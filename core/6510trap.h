// The ROM trap check at a BRK opcode. A fragment of a processor loop, expanded where its BRK begins: the loop
// provides reg_pc, op, p1, p2, loop_exit_requested, the labels next and execute, the register macros, and
// TRAP_GIVE_BACK_FETCH(), which takes back what the BRK's fetch charged so that the replaced instruction (op,
// p1 and p2 already set) charges its own. A `break` here leaves the loop; when no trap takes the BRK, the
// loop's own BRK follows. Shared by every processor built on the 6510 instruction set.
//
// A trap whose handler would now step aside doing nothing (its stands_aside flag is set) is not asked: the
// instruction it replaced runs at once.
#define TRAP_RUN_REPLACED(t)                  \
    do {                                      \
        op = (t)->check[0];                   \
        p1 = (t)->check[1];                   \
        p2 = (t)->check[2];                   \
        TRAP_GIVE_BACK_FETCH();               \
        last_opcode_word = op;                \
        goto execute;                         \
    } while (0)
        // Only a listed address asks the memory map (its answer has no side effects) and the handler.
        if (const trap_record *const trap_ = trap_find(static_cast<std::uint16_t>(reg_pc));
            trap_ != nullptr && mem_map.rom_trap_allowed &&
            mem_map.rom_trap_allowed(static_cast<std::uint16_t>(reg_pc))) {
            // A replaced BRK would ask the trap again forever, so it runs as a plain BRK.
            if (trap_->stands_aside != nullptr && *trap_->stands_aside && trap_->check[0] != 0x00) {
                TRAP_RUN_REPLACED(trap_);
            }
            EXPORT_REGISTERS();
            if (trap_take_call(trap_)) {
                IMPORT_REGISTERS();
                if (loop_exit_requested) {
                    break;
                }
                goto next;
            }
            // The trap declined: run the instruction its BRK replaced, without charging a fetch twice.
            if (trap_->check[0] != 0x00) {
                IMPORT_REGISTERS();
                TRAP_RUN_REPLACED(trap_);
            }
        }
#undef TRAP_RUN_REPLACED
