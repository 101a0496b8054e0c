// The ROM trap check at a BRK opcode. A fragment of a processor loop, expanded where its BRK begins: the loop
// provides reg_pc, op, p1, p2, loop_exit_requested, the labels next and execute, the register macros, and
// TRAP_GIVE_BACK_FETCH(), which takes back what the BRK's fetch charged so that the replaced instruction (op,
// p1 and p2 already set) charges its own. A `break` here leaves the loop; when no trap takes the BRK, the
// loop's own BRK follows. Shared by every processor built on the 6510 instruction set.
        EXPORT_REGISTERS();
        if (mem_map.rom_trap_allowed && mem_map.rom_trap_allowed(static_cast<std::uint16_t>(reg_pc))) {
            int r = trap_dispatch();
            if (r == 0) {
                IMPORT_REGISTERS();
                if (loop_exit_requested) {
                    break;
                }
                goto next;
            }
            // The trap declined: run the instruction its BRK replaced, without charging a fetch twice.
            // A replaced BRK would ask the trap again forever, so it runs as a plain BRK.
            if (r > 0 && (r & 0xFF) != 0x00) {
                IMPORT_REGISTERS();
                op = static_cast<unsigned>(r & 0xFF);
                p1 = static_cast<std::uint32_t>((r >> 8) & 0xFF);
                p2 = static_cast<std::uint32_t>((r >> 16) & 0xFF);
                TRAP_GIVE_BACK_FETCH();
                last_opcode_word = op;
                goto execute;
            }
        }
