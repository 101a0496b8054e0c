// The 6502 support of the monitor: every opcode's disassembly, the assembler's choice of opcode
// and mode for every documented instruction, branches, and the register commands.
#include "tests/monitor/mon_fixture.h"

#include <set>

namespace ktr::test {
namespace {

using MonitorCpu = Monitor;

// The text of one instruction after its bytes, e.g. "LDA $1234,X".
std::string instruction_of(const std::string &line)
{
    // The mnemonic of a listing line starts at column 21: ".C:ffff" takes 7 characters, then come
    // 3 blanks, 8 characters for up to three bytes and 3 more blanks. A shorter line gives an
    // empty text, because substr throws when it starts past the end.
    return line.size() > 21 ? line.substr(21) : std::string();
}

// The rows pin the exact operand text of each addressing mode; the pass over all 256 opcodes then
// checks only the instruction length and where the name stands in the line.
TEST_F(MonitorCpu, EveryOpcodeDisassemblesWithItsNameAndOperand)
{
    struct row {
        std::uint8_t opcode;
        const char *text;
    };
    // One opcode of every mode and every undocumented name.
    const row rows[] = {
        {0x00, "BRK"},          {0x0A, "ASL A"},         {0xA9, "LDA #$12"},      {0xA5, "LDA $12"},
        {0xB5, "LDA $12,X"},    {0xB6, "LDX $12,Y"},     {0xAD, "LDA $3412"},     {0xBD, "LDA $3412,X"},
        {0xB9, "LDA $3412,Y"},  {0x6C, "JMP ($3412)"},   {0xA1, "LDA ($12,X)"},   {0xB1, "LDA ($12),Y"},
        {0xD0, "BNE $1014"},    {0x02, "JAM"},           {0x03, "SLO ($12,X)"},   {0x1F, "SLO $3412,X"},
        {0x27, "RLA $12"},      {0x53, "SRE ($12),Y"},   {0x7B, "RRA $3412,Y"},   {0xD7, "DCP $12,X"},
        {0xEF, "ISB $3412"},    {0x83, "SAX ($12,X)"},   {0x97, "SAX $12,Y"},     {0xA3, "LAX ($12,X)"},
        {0xBF, "LAX $3412,Y"},  {0xB7, "LAX $12,Y"},     {0x0B, "ANC #$12"},      {0x2B, "ANC #$12"},
        {0x4B, "ASR #$12"},     {0x6B, "ARR #$12"},      {0x8B, "ANE #$12"},      {0xAB, "LXA #$12"},
        {0xCB, "SBX #$12"},     {0xEB, "USBC #$12"},     {0x93, "SHA ($12),Y"},   {0x9F, "SHA $3412,Y"},
        {0x9B, "SHS $3412,Y"},  {0x9C, "SHY $3412,X"},   {0x9E, "SHX $3412,Y"},   {0xBB, "LAS $3412,Y"},
        {0x1A, "NOOP"},         {0x80, "NOOP #$12"},     {0x04, "NOOP $12"},      {0x14, "NOOP $12,X"},
        {0x0C, "NOOP $3412"},   {0x1C, "NOOP $3412,X"},  {0xEA, "NOP"},           {0xF2, "JAM"},
    };
    for (const row &r : rows) {
        // The operand bytes are $12 and $34, low byte first, so a one-byte operand reads $12 and a
        // two-byte one $3412. A branch counts from the address after it: $1002 + $12 = $1014.
        computer.ram[0x1000] = r.opcode;
        computer.ram[0x1001] = 0x12;
        computer.ram[0x1002] = 0x34;
        EXPECT_EQ(instruction_of(first_line(run("d 1000 1000"))), r.text) << std::hex << int(r.opcode);
    }
    // All 256: a line each, with as many bytes shown as the instruction has.
    static const std::set<std::string> undocumented = {"JAM", "SLO", "RLA", "SRE", "RRA", "DCP", "ISB", "SAX",
                                                       "LAX", "ANC", "ASR", "ARR", "ANE", "LXA", "SBX", "USBC",
                                                       "SHA", "SHS", "SHY", "SHX", "LAS", "NOOP"};
    int documented = 0;
    for (int op = 0; op < 256; ++op) {
        const mon_opcode_info info = mon_6502_opcode_info(static_cast<std::uint8_t>(op), 0, 0);
        // The size includes the opcode byte, hence the range from 1 to 3.
        const int length = mon_6502_operand_size(info.mode, static_cast<std::uint8_t>(op), 0);
        EXPECT_TRUE(length >= 1 && length <= 3) << op;
        // Adds 1 for a name outside the set. This works because the undocumented forms have names
        // of their own: NOOP beside NOP, USBC beside SBC.
        documented += undocumented.count(info.mnemonic) == 0;
        computer.ram[0x1000] = static_cast<std::uint8_t>(op);
        const std::string line = first_line(run("d 1000 1000"));
        // The blank at column 20 puts the name at 21, however many bytes stand before it.
        EXPECT_EQ(line.find(std::string(" ") + info.mnemonic), 20u) << line;
    }
    EXPECT_EQ(documented, 151);
    // The listing wraps from $FFFF to $0000.
    computer.ram[0xFFFF] = 0xAD;
    // The operand bytes of the instruction at $FFFF come from $0000 and $0001, low byte first.
    computer.ram[0x0000] = 0x34;
    computer.ram[0x0001] = 0x12;
    EXPECT_EQ(first_line(run("d ffff ffff")), ".C:ffff   AD 34 12   LDA $1234");
}

// A round trip: the listing at $1000 gives the text, the assembler turns it back into bytes at
// $1010, and the two places are compared. Undocumented names are left out.
TEST_F(MonitorCpu, EveryDocumentedInstructionAssemblesBackToItsBytes)
{
    static const std::set<std::string> undocumented = {"JAM", "SLO", "RLA", "SRE", "RRA", "DCP", "ISB", "SAX",
                                                       "LAX", "ANC", "ASR", "ARR", "ANE", "LXA", "SBX", "USBC",
                                                       "SHA", "SHS", "SHY", "SHX", "LAS", "NOOP"};
    std::set<int> modes;
    for (int op = 0; op < 256; ++op) {
        const mon_opcode_info info = mon_6502_opcode_info(static_cast<std::uint8_t>(op), 0, 0);
        if (undocumented.count(info.mnemonic)) {
            continue;
        }
        modes.insert(info.mode);
        computer.ram[0x1000] = static_cast<std::uint8_t>(op);
        computer.ram[0x1001] = 0x12;
        computer.ram[0x1002] = 0x34;
        const std::string text = instruction_of(first_line(run("d 1000 1000")));
        const int length = mon_6502_operand_size(info.mode, 0, 0);
        // $FF is an undocumented opcode, so the byte left here can never pass for the one expected
        // if the assembler stores nothing.
        computer.ram[0x1000 + 0x10] = 0xFF;
        const std::string out = run("a 1010 " + text);
        ASSERT_EQ(out, "") << text;
        EXPECT_EQ(computer.ram[0x1010], op) << text;
        if (info.mode == MON_MODE_RELATIVE) {
            // The same target ($1014), from the new address.
            EXPECT_EQ(computer.ram[0x1011], 0x02) << text;
        } else {
            for (int i = 1; i < length; ++i) {
                EXPECT_EQ(computer.ram[0x1010 + i], computer.ram[0x1000 + i]) << text;
            }
        }
        // One instruction leaves assembly mode on, with the address moved past it; the empty line
        // below ends the mode, so that the next "d" is read as a command again.
        EXPECT_EQ(mon_state.asm_mode, 1);
        EXPECT_EQ(mon_addr_offset(mon_state.asm_address), 0x1010 + length);
        run("");
        EXPECT_EQ(mon_state.asm_mode, 0);
    }
    // Thirteen different modes show that the loop really went through all the documented
    // addressing modes.
    EXPECT_EQ(modes.size(), 13u);
}

TEST_F(MonitorCpu, TheAssemblerPicksTheIntendedOpcode)
{
    struct row {
        const char *instruction;
        std::vector<std::uint8_t> bytes;
    };
    // A final "a" is the accumulator for "asl a", but with a blank behind it, or after "lda", it
    // is the hex number $0A. "jmp $12" has no zero-page form and widens to three bytes. Names with
    // several opcodes take one fixed choice: $1A for "noop", $E9 for "sbc #". The two branches are
    // the limits from $1002: $1081 is +127 ($7F) and $0F82 is -128 ($80).
    const row rows[] = {
        {"asl", {0x0A}},         {"asl a", {0x0A}},           {"asl a ", {0x06, 0x0A}},
        {"lda a", {0xA5, 0x0A}}, {"jmp $12", {0x4C, 0x12, 0x00}}, {"nop", {0xEA}},
        {"noop", {0x1A}},        {"sbc #$10", {0xE9, 0x10}},   {"lda 01,x", {0xB5, 0x01}},
        {"lda $1,x", {0xB5, 0x01}}, {"LDA #$FF", {0xA9, 0xFF}}, {"lda ($20),y", {0xB1, 0x20}},
        {"bne $1081", {0xD0, 0x7F}}, {"bne $0f82", {0xD0, 0x80}}, {"ldx $1234,y", {0xBE, 0x34, 0x12}},
    };
    for (const row &r : rows) {
        // The filler shows the end of each instruction: the byte right after it must still be $EE.
        std::memset(computer.ram + 0x1000, 0xEE, 8);
        run(std::string("a 1000 ") + r.instruction);
        for (std::size_t i = 0; i < r.bytes.size(); ++i) {
            EXPECT_EQ(computer.ram[0x1000 + i], r.bytes[i]) << r.instruction << " byte " << i;
        }
        EXPECT_EQ(computer.ram[0x1000 + r.bytes.size()], 0xEE) << r.instruction;
        run("");
    }
    // One further than the longest forward branch: $1082 - $1002 = 128. The refusal keeps assembly
    // mode on, so the next line is still read as an instruction.
    EXPECT_EQ(run("a 1000 bne $1082"), "Branch offset too large.\n");
    EXPECT_EQ(mon_state.asm_mode, 1);
    // A single digit before ",x" is refused with the caret under the x, although "01,x" and "$1,x"
    // assemble above. Unlike the branch error, a syntax error ends assembly mode.
    EXPECT_EQ(run("lda 1,x"), "ERROR -- Wrong syntax:\n  lda 1,x\n        ^\n");
    EXPECT_EQ(mon_state.asm_mode, 0);
    EXPECT_EQ(run("a 1000 xyz"), "Instruction not valid.\n");
    run("");
    // A list of instructions on the "a" line ends assembly mode.
    run("a 2000 lda #$01: sta $d020: rts");
    EXPECT_EQ(mon_state.asm_mode, 0);
    // Each instruction starts where the one before it ended: LDA takes two bytes and STA three, so
    // RTS lands at $2005.
    EXPECT_EQ(computer.ram[0x2000], 0xA9);
    EXPECT_EQ(computer.ram[0x2002], 0x8D);
    EXPECT_EQ(computer.ram[0x2005], 0x60);
    // A colon with nothing after it is enough to make a list.
    run("a 3000 inx:");
    EXPECT_EQ(mon_state.asm_mode, 0);
    EXPECT_EQ(computer.ram[0x3000], 0xE8);
}

TEST_F(MonitorCpu, RegistersAreShownAndSet)
{
    computer.regs.pc = 0xE5CD;
    computer.regs.sp = 0xF3;
    // A nonzero z shows the zero flag as clear: in 00100000 just bit 5 is set.
    computer.regs.z = 1;
    computer.ram[1] = 0x37;
    computer.ram[0] = 0x2F;
    EXPECT_EQ(run("r"), "  ADDR AC XR YR SP 00 01 NV-BDIZC\n.;e5cd 00 00 00 f3 2f 37 00100000\n");
    run("r a = 1, x = $22, pc = c000");
    EXPECT_EQ(computer.regs.a, 1);
    EXPECT_EQ(computer.regs.x, 0x22);
    EXPECT_EQ(computer.regs.pc, 0xC000u);
    // Asking for the change also clears it, so the second call gives 0.
    EXPECT_EQ(mon_take_register_change_impl(MON_SPACE_COMPUTER), 1);
    EXPECT_EQ(mon_take_register_change_impl(MON_SPACE_COMPUTER), 0);
    std::vector<mon_register_entry> list = mon_collect_registers(MON_SPACE_COMPUTER);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].name, "PC");
    EXPECT_EQ(list[8].name, "NV-BDIZC");
    // The flags are the last entry. The stored value comes back as $02, while the display list
    // adds bit 5 and gives $22.
    list[8].value = 0x02;
    mon_6502_apply_register_list(list, MON_SPACE_COMPUTER);
    EXPECT_EQ(mon_6502_get_register(MON_SPACE_COMPUTER, MON_REG_FLAGS), 0x02u);
    EXPECT_EQ(mon_collect_registers(MON_SPACE_COMPUTER)[8].value, 0x22u);
    // A drive's display has no memory-port columns.
    drive9.regs.pc = 0xEB2E;
    EXPECT_EQ(first_line(run("dev 9:;r")), "Setting default device to `Disk9'");
    // The output of the last run stays in mon_output, so it can be searched again without another
    // command.
    EXPECT_NE(mon_output.find("  ADDR AC XR YR SP 00 01 NV-BDIZC\n.;eb2e"), std::string::npos);
    // Two entries fewer than the nine of the computer.
    EXPECT_EQ(mon_collect_registers(MON_SPACE_DISK8 + 1).size(), 7u);
    // The fixture binds drive 9 alone: unit 10 can be made the default, but its registers cannot
    // be shown.
    EXPECT_EQ(run("dev 10:;r"), "Setting default device to `Disk10'\n"
                                "True drive emulation not supported for this machine.\n");
}

TEST_F(MonitorCpu, GotoSetsTheProgramCounterAndLeaves)
{
    // "g" runs nothing by itself: it sets the program counter and asks the session to end.
    run("g 1234");
    EXPECT_EQ(computer.regs.pc, 0x1234u);
    EXPECT_EQ(mon_state.exit_request, 1);
}

} // namespace
} // namespace ktr::test
