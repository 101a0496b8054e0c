// The ROM trap check at a BRK opcode. A fragment of a processor loop, expanded where its BRK begins: the loop
// provides reg_pc, op, p1, p2, loop_exit_requested, the labels next and execute, the register macros, and
// TRAP_GIVE_BACK_FETCH(), which takes back what the BRK's fetch charged so that the replaced instruction (op,
// p1 and p2 already set) charges its own. A `break` here leaves the loop; when no trap takes the BRK, the
// loop's own BRK follows. Shared by every processor built on the 6510 instruction set.
//
// A loop may define TRAP_DECLINED_RESUME() as what it must do, in place of importing its registers again,
// after a handler declined and left the exported registers as they were. Without it they are imported.
        EXPORT_REGISTERS();
        // Only a listed address asks the memory map (its answer has no side effects) and the handler.
        if (const trap_record *const trap_ = trap_find(static_cast<std::uint16_t>(reg_pc));
            trap_ != nullptr && mem_map.rom_trap_allowed &&
            mem_map.rom_trap_allowed(static_cast<std::uint16_t>(reg_pc))) {
#ifdef TRAP_DECLINED_RESUME
            // The registers as exported, padding included: a handler that wrote any of them is honoured.
            std::uint64_t exported_low_;
            std::uint32_t exported_high_;
            static_assert(sizeof maincpu_registers == sizeof exported_low_ + sizeof exported_high_);
            std::memcpy(&exported_low_, &maincpu_registers, sizeof exported_low_);
            std::memcpy(&exported_high_, reinterpret_cast<const char *>(&maincpu_registers) + sizeof exported_low_,
                        sizeof exported_high_);
#endif
            if (trap_->func()) {
                maincpu_registers.pc = trap_->resume_address;
                IMPORT_REGISTERS();
                if (loop_exit_requested) {
                    break;
                }
                goto next;
            }
            // The trap declined: run the instruction its BRK replaced, without charging a fetch twice.
            // A replaced BRK would ask the trap again forever, so it runs as a plain BRK.
            if (trap_->check[0] != 0x00) {
#ifdef TRAP_DECLINED_RESUME
                std::uint64_t now_low_;
                std::uint32_t now_high_;
                std::memcpy(&now_low_, &maincpu_registers, sizeof now_low_);
                std::memcpy(&now_high_, reinterpret_cast<const char *>(&maincpu_registers) + sizeof now_low_,
                            sizeof now_high_);
                if (((now_low_ ^ exported_low_) | (now_high_ ^ exported_high_)) == 0) {
                    TRAP_DECLINED_RESUME();
                } else {
                    IMPORT_REGISTERS();
                }
#else
                IMPORT_REGISTERS();
#endif
                op = trap_->check[0];
                p1 = trap_->check[1];
                p2 = trap_->check[2];
                TRAP_GIVE_BACK_FETCH();
                last_opcode_word = op;
                goto execute;
            }
        }
