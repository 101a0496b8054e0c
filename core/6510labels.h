// The table of the 256 opcodes' code addresses, opcode_code, for a processor loop that dispatches by computed
// goto. A fragment of a processor loop, expanded in its function body: the opcodes' code (core/6510core.h,
// with CPU_OPCODE(n) defining the label opcode_0xNN) lies in the same function. Shared by every processor
// built on the 6510 instruction set that threads its dispatch.
#define OPCODE_LABEL_ROW(h)                                                                               \
    &&opcode_0x##h##0, &&opcode_0x##h##1, &&opcode_0x##h##2, &&opcode_0x##h##3, &&opcode_0x##h##4,       \
        &&opcode_0x##h##5, &&opcode_0x##h##6, &&opcode_0x##h##7, &&opcode_0x##h##8, &&opcode_0x##h##9,   \
        &&opcode_0x##h##A, &&opcode_0x##h##B, &&opcode_0x##h##C, &&opcode_0x##h##D, &&opcode_0x##h##E,   \
        &&opcode_0x##h##F
    static const void *const opcode_code[256] = {
        OPCODE_LABEL_ROW(0), OPCODE_LABEL_ROW(1), OPCODE_LABEL_ROW(2), OPCODE_LABEL_ROW(3),
        OPCODE_LABEL_ROW(4), OPCODE_LABEL_ROW(5), OPCODE_LABEL_ROW(6), OPCODE_LABEL_ROW(7),
        OPCODE_LABEL_ROW(8), OPCODE_LABEL_ROW(9), OPCODE_LABEL_ROW(A), OPCODE_LABEL_ROW(B),
        OPCODE_LABEL_ROW(C), OPCODE_LABEL_ROW(D), OPCODE_LABEL_ROW(E), OPCODE_LABEL_ROW(F),
    };
#undef OPCODE_LABEL_ROW
