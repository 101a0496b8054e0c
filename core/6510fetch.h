// Fetching an opcode and its operand bytes at the start of an instruction. A fragment of a processor
// loop, expanded where a loop includes it: the loop provides reg_pc, LOAD, CLK, JUMP and the fetch
// window FETCH_BASE/FETCH_LIMIT (bytes below the limit are read straight from memory), and gets
// op, p1 and p2. Shared by every processor built on the 6510 instruction set.
        unsigned op;
        std::uint32_t p1, p2;
        if (static_cast<std::int32_t>(reg_pc) < FETCH_LIMIT) {
            const std::uint8_t *f = FETCH_BASE + reg_pc;
            op = f[0];
            p1 = f[1];
            p2 = f[2];
        } else {
            if (reg_pc > 0xFFFF) {
                JUMP(reg_pc);
            }
            // Through the tables, one byte per cycle; an opcode at $FFFF takes its operands from
            // the wrap entry. The opcode's own code charges the fetch cycles again, so they are
            // taken back here (keeping any cycles a handler stole meanwhile).
            op = LOAD(reg_pc);
            CLK += 1;
            p1 = LOAD(reg_pc + 1);
            if (opcode_has_two_operands(op)) {
                CLK += 1;
                p2 = LOAD(reg_pc + 2);
                CLK -= 2;
            } else {
                p2 = 0;
                CLK -= 1;
            }
        }
