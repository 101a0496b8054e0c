// Monitor command language: a scanner whose state the parser chooses, and a recursive-descent
// parser that performs each command once it has been read whole, ending the line at the first
// error with its message and a caret under the offending token.
#include "monitor/mon_lang.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "monitor/mon.h"
#include "monitor/mon_break.h"
#include "monitor/mon_cpu.h"
#include "monitor/mon_file.h"
#include "monitor/mon_help.h"
#include "monitor/mon_label.h"
#include "monitor/mon_machine.h"
#include "monitor/mon_memory.h"

namespace ktr {

namespace {

// Error codes of a parse.
enum : int {
    // These codes travel from the point of failure through parse_error to the return value of
    // mon_run_command_line. A new code needs a case in error_message to get its own text, and a
    // decision in is_syntax_error on whether it is also reported on the error stream.
    ERR_CHECKPOINT_NUMBER = 5,
    ERR_UNEXPECTED = 6,
    ERR_PAREN = 7,
    ERR_OPERAND = 8,
    ERR_FILENAME = 9,
    ERR_ADDRESS_TOO_LARGE = 10,
    ERR_WRONG_SYNTAX = 11,
    ERR_STRING = 12,
    ERR_UNDEFINED_LABEL = 13,
    ERR_DEVICE = 14,
    ERR_EXPECT_ADDRESS = 15,
};

const char *error_message(int code)
{
    // The texts end in a newline because mon_run_command_line prints the offending line straight
    // after them.
    switch (code) {
    case ERR_CHECKPOINT_NUMBER: return "Checkpoint number expected:\n";
    case ERR_UNEXPECTED: return "Unexpected token:\n";
    case ERR_PAREN: return "')' expected:\n";
    case ERR_OPERAND: return "Compare operation missing an operand:\n";
    case ERR_FILENAME: return "Expecting a filename:\n";
    case ERR_ADDRESS_TOO_LARGE: return "Address too large:\n";
    case ERR_STRING: return "Expecting a string.\n";
    case ERR_UNDEFINED_LABEL: return "Found an undefined label.\n";
    case ERR_DEVICE: return "Expecting a device number.\n";
    case ERR_EXPECT_ADDRESS: return "Expecting an address.\n";
    // ERR_WRONG_SYNTAX has no case of its own and is answered here, as is a code this switch does
    // not know.
    default: return "Wrong syntax:\n";
    }
}

// Syntax errors (not the semantic ones) are also reported on the error stream, as the parser's
// own diagnostic.
bool is_syntax_error(int code)
{
    // The two codes left out belong to input that is well formed but names a value that cannot be
    // used: a number beyond the limit in force, or a label that the lookup does not find.
    return code != ERR_ADDRESS_TOO_LARGE && code != ERR_UNDEFINED_LABEL;
}

// Thrown on the first error and caught in parser::run. It carries just the code, because the
// position of the error is left in parser::last, so whoever throws must set last first. fail()
// does both.
struct parse_error {
    int code;
};

// The kind depends on the scanner mode as well as on the characters. The letter "a" is the number
// 10 in argument mode, a word in cpu_type mode, register 0 in reg_assign mode, and in assembler
// mode either the accumulator or the number 10 according to what surrounds it.
enum class tk {
    end_line,
    end_cmd,
    number,
    range_word,
    label,
    string,
    filename,
    rest,
    radix,
    on_off,
    load_store,
    kw_if,
    wildcard,
    prefix,
    reg,
    cmp,
    word,
    ch,
};

// Chosen by the parser at each peek, since the same characters mean different things at different
// places in the grammar. scan() maps each mode to its scanning routine.
enum class mode { command, argument, filename, rest, assembler, mnemonic, condition, reg_assign, bank, cpu_type };

struct token {
    tk kind = tk::ch;
    // What this holds depends on kind: the number itself, the space id of a prefix, a register id,
    // a comparison code, the radix, or the choice made by on/off/toggle and load/store. It is 0
    // for the kinds that carry no value.
    long value = 0;
    // The characters from start to end, except for quoted strings and file names, whose quotes are
    // stripped. The next scan position must therefore come from end and not from the length of
    // text.
    std::string text;
    std::size_t start = 0; // offset in the line
    std::size_t end = 0;
    bool decimal_word = false; // a digit word or a "+" number: may be a checkpoint number
};

bool is_hex(char c)
{
    // The cast matters: the ctype functions are undefined for a negative char other than EOF, and
    // plain char may be signed.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_alnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Reads digits in the given base and stops at INT_MAX instead of overflowing. "1f" in base 16
// gives 1, then 1 * 16 + 15 = 31, while "ffffffff" passes INT_MAX at its eighth digit and returns
// INT_MAX. No digits give 0. The caller must pass digits that fit the base, since nothing here
// checks them.
long saturating_value(std::string_view digits, int base)
{
    long long v = 0;
    for (char c : digits) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        // Before this step v is at most INT_MAX, so one multiplication by a base up to 16 plus a
        // digit fits easily in long long, and the test below sees the true value.
        v = v * base + d;
        if (v > INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<long>(v);
}

class parser {
public:
    explicit parser(std::string text) : line(std::move(text)) {}

    // Runs the commands of one line in turn and returns 0, or the code of the first error. A
    // handler that returns true has consumed its ending through end_command, so the loop finds
    // either the next command or the end of the line. Commands already run before an error stay
    // done.
    int run()
    {
        try {
            for (;;) {
                command_start = pos;
                skip_blanks();
                // Taken after the blanks, so that error_column counts from the first character of
                // the command and not from the gap after a semicolon.
                command_start = pos;
                // Tested on each pass because the commands themselves can change it. In assembly
                // mode the line must not be scanned for keywords, since a mnemonic can begin with
                // the letters of a command.
                if (mon_state.asm_mode) {
                    if (assembly_line()) {
                        return 0;
                    }
                    continue;
                }
                token t = peek(mode::command);
                if (t.kind == tk::end_line) {
                    return 0;
                }
                if (t.kind == tk::end_cmd) {
                    take();
                    continue;
                }
                if (t.kind != tk::word) {
                    // The token was only peeked at, so last still names an older one. Setting it
                    // here puts the caret under the character that starts no command.
                    last = t;
                    throw parse_error{ERR_WRONG_SYNTAX};
                }
                // The keyword is taken before dispatch so that the handler's first peek begins
                // behind it. This also leaves the keyword in last, which dispatch uses if no row
                // fits.
                take();
                if (!dispatch(t.text)) {
                    return 0;
                }
            }
        } catch (const parse_error &e) {
            // A data or hunt list cut short by the error must not prefix the next command's list.
            mon_reset_data_list();
            error_code = e.code;
            return e.code;
        }
    }

    std::size_t error_column() const { return last.start >= command_start ? last.start - command_start : 0; }

private:
    std::string line;
    std::size_t pos = 0;
    std::size_t command_start = 0;
    // One token of lookahead. While this is set, pos still stands at the start of peeked and not
    // behind it. take() is what moves pos on, which is why a token can be looked at in one mode
    // and then scanned again in another.
    bool have_peek = false;
    mode peek_mode = mode::argument;
    // last is the token most recently taken or blamed for an error. It serves two readers:
    // error_column, for the caret, and address_or_range, which looks at its kind to learn whether
    // a range word was just consumed.
    token peeked, last;
    int error_code = 0;
    // Set when scan_assembler meets "#" or "(" and cleared by ")" or ":". It decides whether a
    // lone "a" is the digit ten or the accumulator. It changes on scanning, not on taking, so a
    // peek is enough to move it.
    bool in_operand = false;

    // ---- Scanner ----

    void skip_blanks()
    {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
    }

    // Reading past the end gives a newline, so the scanning loops stop there without a bounds test
    // of their own, and looking a few characters ahead is allowed anywhere.
    char at(std::size_t i) const { return i < line.size() ? line[i] : '\n'; }

    // Returns the next token without consuming it. A second peek in the same mode answers from the
    // stored token. A peek in another mode goes back to the token's start and scans again, as when
    // registers_command looks for a comma in condition mode and end_command then reads the same
    // place in argument mode.
    token peek(mode m)
    {
        if (have_peek && peek_mode == m) {
            return peeked;
        }
        if (have_peek) {
            pos = peeked.start;
        }
        skip_blanks();
        peeked = scan(m);
        peeked.start = peeked.start == 0 && peeked.end == 0 ? pos : peeked.start;
        peek_mode = m;
        have_peek = true;
        return peeked;
    }

    // Consumes the peeked token and records it in last. The mode is that of the preceding peek, so
    // callers peek first in the mode they need; without one the token is read in argument mode.
    token take()
    {
        if (!have_peek) {
            peek(mode::argument);
        }
        have_peek = false;
        pos = peeked.end;
        last = peeked;
        return peeked;
    }

    token make(tk kind, std::size_t start, std::size_t end, long value = 0)
    {
        token t;
        t.kind = kind;
        t.start = start;
        t.end = end;
        t.value = value;
        t.text = line.substr(start, end - start);
        return t;
    }

    // Scans one token at pos without moving pos. The end of the line is recognised before the mode
    // is looked at, so it ends the input in any mode. One result is that rest mode never yields an
    // empty rest: with nothing left, the token is end_line. That token has no width, so taking it
    // leaves pos on the newline and it can be read again.
    token scan(mode m)
    {
        const std::size_t s = pos;
        const char c = at(s);
        if (c == '\n') {
            return make(tk::end_line, s, s);
        }
        switch (m) {
        case mode::command:
            return scan_command(s);
        // Runs to the newline and so takes in semicolons. A command that reads its argument this
        // way cannot be followed by another on the same line.
        case mode::rest: {
            std::size_t e = line.find('\n', s);
            e = e == std::string::npos ? line.size() : e;
            return make(tk::rest, s, e);
        }
        case mode::filename:
            if (c == '"') {
                std::size_t e = s + 1;
                while (at(e) != '"' && at(e) != '\n') {
                    ++e;
                }
                // A name needs a closing quote and at least one character. Without them
                // scan_argument reads the place again and yields a string token for "" or a plain
                // character for an unclosed quote. Neither is a filename, so file_name() fails
                // with ERR_FILENAME.
                if (at(e) == '"' && e > s + 1) {
                    token t = make(tk::filename, s, e + 1);
                    t.text = line.substr(s + 1, e - s - 1);
                    return t;
                }
            }
            return scan_argument(s);
        case mode::condition:
            return scan_condition(s);
        case mode::reg_assign:
            return scan_reg_assign(s);
        case mode::bank:
        case mode::cpu_type: {
            if (m == mode::bank) {
                // The prefix has to be tried before the word below, which would otherwise take the
                // "8" of "8:" as a bank name.
                if (token p; scan_prefix(s, &p)) {
                    return p;
                }
            }
            std::size_t e = s;
            // Names are taken as plain runs of letters and digits. In argument mode a name made of
            // digits, such as "6502", would become a number instead of a word.
            while (is_alnum(at(e))) {
                ++e;
            }
            if (e > s) {
                return make(tk::word, s, e);
            }
            return scan_argument(s);
        }
        case mode::mnemonic:
            return scan_mnemonic(s);
        case mode::assembler:
            return scan_assembler(s);
        case mode::argument:
        default:
            return scan_argument(s);
        }
    }

    // Finds the longest keyword of mon_command_table that the input starts with. A keyword needs
    // no blank behind it, so an address may follow directly. Taking the longest match keeps a
    // short name from cutting off a longer one that begins the same way, as "m" would do to "mem".
    token scan_command(std::size_t s)
    {
        if (at(s) == ';') {
            return make(tk::end_cmd, s, s + 1);
        }
        std::size_t best = 0;
        for (const mon_command_entry &e : mon_command_table()) {
            for (const char *k : {e.name, e.abbreviation}) {
                const std::size_t n = std::strlen(k);
                // An empty name has length 0 and cannot exceed best, so it never matches. A null
                // pointer is not allowed in the table, because strlen has already read the string
                // by now.
                if (n > best && line.compare(s, n, k) == 0) {
                    best = n;
                }
            }
        }
        if (best == 0) {
            return make(tk::ch, s, s + 1);
        }
        return make(tk::word, s, s + best);
    }

    // Recognises a memory space prefix and puts its space id in the token's value, so "8:" yields
    // 2 and "10:" yields 4. When nothing matches, out is left untouched and the callers go on to
    // their next test.
    bool scan_prefix(std::size_t s, token *out)
    {
        static const struct {
            const char *text;
            int space;
        } prefixes[] = {{"10:", 4}, {"11:", 5}, {"C:", 1}, {"c:", 1}, {"8:", 2}, {"9:", 3}};
        for (const auto &p : prefixes) {
            const std::size_t n = std::strlen(p.text);
            if (line.compare(s, n, p.text) == 0) {
                *out = make(tk::prefix, s, s + n, p.space);
                return true;
            }
        }
        return false;
    }

    // "$", "%", "&" and "+" numbers; false when none starts here.
    bool scan_marked_number(std::size_t s, token *out)
    {
        static const struct {
            char mark;
            int base;
        } marks[] = {{'$', 16}, {'%', 2}, {'&', 8}, {'+', 10}};
        for (const auto &m : marks) {
            if (at(s) != m.mark) {
                continue;
            }
            std::size_t e = s + 1;
            auto digit = [&](char c) {
                return m.base == 16 ? is_hex(c) : c >= '0' && c < static_cast<char>('0' + m.base);
            };
            while (digit(at(e))) {
                ++e;
            }
            // A mark without a digit behind it is not a number. This lets "+" followed by a blank
            // reach the parser as an operator, and "&&" reach the comparison table in
            // scan_condition. "+5" without a blank is the number 5.
            if (e == s + 1) {
                return false;
            }
            *out = make(tk::number, s, e, saturating_value(std::string_view(line).substr(s + 1, e - s - 1), m.base));
            out->decimal_word = m.mark == '+';
            return true;
        }
        return false;
    }

    // A word of hexadecimal digits: a hex number, a range word or a digit word read in the radix.
    token classify_hex_word(std::size_t s, std::size_t e)
    {
        const std::string w = line.substr(s, e - s);
        // Eight digits stand for two addresses of four digits written together, whether or not
        // letters occur among them. The token carries no value: address() splits or reads its text
        // once it knows the radix.
        if (w.size() == 8) {
            return make(tk::range_word, s, e);
        }
        bool letters = false;
        for (char c : w) {
            letters = letters || std::isalpha(static_cast<unsigned char>(c));
        }
        if (letters) {
            // A letter can only be a hexadecimal digit here, so the word is read in base 16 even
            // when another radix is set: "1f" is 31 in decimal mode too.
            return make(tk::number, s, e, saturating_value(w, 16));
        }
        // Digits alone depend on the radix, adjusted by what the digits allow. With octal set,
        // "17" gives 15, but "19" cannot be octal and gives 19.
        token t = make(tk::number, s, e, saturating_value(w, mon_guess_number_radix(w.c_str(), mon_state.default_radix)));
        t.decimal_word = true;
        return t;
    }

    bool scan_label(std::size_t s, token *out)
    {
        if (at(s) != '.') {
            return false;
        }
        // The characters that may follow the dot, which rule out a digit in first place: ".1" is
        // no label, ".a1" is. A colon counts as a label character. The dot stays in the token's
        // text and is handed on with the name.
        auto first = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '?' || c == '@'; };
        if (!first(at(s + 1))) {
            return false;
        }
        std::size_t e = s + 2;
        while (first(at(e)) || std::isdigit(static_cast<unsigned char>(at(e)))) {
            ++e;
        }
        *out = make(tk::label, s, e);
        return true;
    }

    token scan_argument(std::size_t s)
    {
        const char c = at(s);
        token t;
        if (c == ';') {
            return make(tk::end_cmd, s, s + 1);
        }
        // These are tried before plain words because a prefix begins like one: "10:" would
        // otherwise be the number 10 and a stray colon.
        if (scan_prefix(s, &t) || scan_marked_number(s, &t) || scan_label(s, &t)) {
            return t;
        }
        if (c == '"') {
            std::size_t e = s + 1;
            while (at(e) != '"' && e < line.size()) {
                ++e;
            }
            if (at(e) == '"') {
                t = make(tk::string, s, e + 1);
                t.text = line.substr(s + 1, e - s - 1);
                return t;
            }
            // An unclosed quote yields the quote character alone, which no argument accepts, so
            // the caret lands on the place where the string began.
            return make(tk::ch, s, s + 1);
        }
        if (is_alnum(c)) {
            std::size_t e = s;
            while (is_alnum(at(e))) {
                ++e;
            }
            const std::string w = line.substr(s, e - s);
            // A single h, d, o or b is taken as a radix letter before the hexadecimal test. In
            // argument mode the byte 0D is therefore written "0d" or "$d", while condition mode
            // reads a lone "d" as 13.
            if (w.size() == 1 && std::strchr("HhDdOoBb", c)) {
                static const char letters[] = "hdob";
                // The position in "hdob" plus one, so "d" gives 2. The order of the letters must
                // agree with the MON_RADIX constants, because radix_command stores this value
                // directly in default_radix.
                return make(tk::radix, s, e,
                            static_cast<long>(std::strchr(letters, std::tolower(c)) - letters) + 1);
            }
            if (w == "on" || w == "off" || w == "toggle") {
                // on is 1, off is 0 and toggle is 2. sidefx_command passes the number on as it is
                // and uses -1 for a missing word.
                return make(tk::on_off, s, e, w == "on" ? 1 : w == "off" ? 0 : 2);
            }
            if (w == "load" || w == "store") {
                return make(tk::load_store, s, e, w == "store");
            }
            if (w == "if") {
                return make(tk::kw_if, s, e);
            }
            if (w == "xx" || w == "XX") {
                return make(tk::wildcard, s, e);
            }
            bool all_hex = true;
            for (char h : w) {
                all_hex = all_hex && is_hex(h);
            }
            if (all_hex) {
                return classify_hex_word(s, e);
            }
            return make(tk::word, s, e);
        }
        return make(tk::ch, s, s + 1);
    }

    // Reads one token of a condition. Registers carry a leading dot and capital letters here,
    // because a bare A is the number 10. A word of hexadecimal digits becomes a number without the
    // radix letter test of argument mode.
    token scan_condition(std::size_t s)
    {
        token t;
        if (scan_prefix(s, &t) || scan_marked_number(s, &t)) {
            return t;
        }
        if (at(s) == '.') {
            static const struct {
                const char *name;
                int id;
            } regs[] = {{"ACM", 31}, {"XYM", 32}, {"PC", 3}, {"SP", 4}, {"A", 0}, {"X", 1}, {"Y", 2}};
            for (int r = 15; r >= 3; --r) {
                const std::string name = "R" + std::to_string(r);
                // The character behind the name must not be a letter or digit, so ".R10" is not
                // found under a shorter name and ".AC" is not taken for A. R3 to R15 get the ids
                // 18 to 30, directly below the 31 of ACM.
                if (line.compare(s + 1, name.size(), name) == 0 && !is_alnum(at(s + 1 + name.size()))) {
                    return make(tk::reg, s, s + 1 + name.size(), r + 15);
                }
            }
            for (const auto &r : regs) {
                const std::size_t n = std::strlen(r.name);
                if (line.compare(s + 1, n, r.name) == 0 && !is_alnum(at(s + 1 + n))) {
                    return make(tk::reg, s, s + 1 + n, r.id);
                }
            }
            // A dot with no known register behind it becomes a lone character, which no operand
            // starts with, so the caller reports the error at the dot.
            return make(tk::ch, s, s + 1);
        }
        // Two-character operators come first, or ">=" would be read as ">" with a "=" left over.
        // The codes in the next table belong to the operators by position, so both tables and the
        // loop count must change together.
        static const char *const ops[] = {"==", "!=", ">=", "<=", "&&", "||", ">", "<"};
        static const int codes[] = {MON_COND_EQ, MON_COND_NE, MON_COND_GE, MON_COND_LE,
                                    MON_COND_AND, MON_COND_OR, MON_COND_GT, MON_COND_LT};
        for (int i = 0; i < 8; ++i) {
            const std::size_t n = std::strlen(ops[i]);
            if (line.compare(s, n, ops[i]) == 0) {
                return make(tk::cmp, s, s + n, codes[i]);
            }
        }
        if (is_alnum(at(s))) {
            std::size_t e = s;
            while (is_alnum(at(e))) {
                ++e;
            }
            bool all_hex = true;
            for (std::size_t i = s; i < e; ++i) {
                all_hex = all_hex && is_hex(line[i]);
            }
            if (all_hex) {
                return classify_hex_word(s, e);
            }
            return make(tk::word, s, e);
        }
        return scan_argument(s);
    }

    // Reads the left side of a register assignment. Names have no dot here and may be in either
    // case, so "a" is register 0 and not the number 10. The ids must stay the same as those in
    // scan_condition.
    token scan_reg_assign(std::size_t s)
    {
        std::size_t e = s;
        while (is_alnum(at(e))) {
            ++e;
        }
        if (e > s) {
            std::string w = line.substr(s, e - s);
            for (char &c : w) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            static const struct {
                const char *name;
                int id;
            } regs[] = {{"A", 0}, {"X", 1}, {"Y", 2}, {"PC", 3}, {"SP", 4}, {"ACM", 31}, {"XYM", 32}};
            for (const auto &r : regs) {
                if (w == r.name) {
                    return make(tk::reg, s, e, r.id);
                }
            }
            for (int r = 3; r <= 15; ++r) {
                if (w == "R" + std::to_string(r)) {
                    return make(tk::reg, s, e, r + 15);
                }
            }
        }
        return scan_argument(s);
    }

    token scan_mnemonic(std::size_t s)
    {
        std::size_t e = s;
        while (std::isalpha(static_cast<unsigned char>(at(e)))) {
            ++e;
        }
        const std::size_t n = e - s;
        // In "bit 7,(hl)" the word becomes "bit 7," and the operand that remains is "(hl)". The
        // bit number thus reaches the assembler as part of the mnemonic.
        if (n == 3 && at(e) == ' ' && at(e + 1) >= '0' && at(e + 1) <= '7' && at(e + 2) == ',') {
            // The register-operand mnemonic form ("ld 1,"-like): a 6502 operand written so is no operand.
            return make(tk::word, s, e + 3);
        }
        // Letters directly followed by a digit are not cut off here. scan_argument reads the whole
        // run, so a mnemonic such as "rmb0" stays one word.
        if (n >= 2 && n <= 4 && !std::isdigit(static_cast<unsigned char>(at(e)))) {
            return make(tk::word, s, e);
        }
        return scan_argument(s);
    }

    // Reads one token of an operand. Memory space prefixes are not recognised, since a colon
    // separates instructions here: in "lda 10:rts" the 10 must stay a number and the colon must
    // end the instruction.
    token scan_assembler(std::size_t s)
    {
        const char c = at(s);
        token t;
        if (c == '#' || c == '(') {
            in_operand = true;
        }
        if (c == ')' || c == ':') {
            in_operand = false;
        }
        if (std::strchr("#(),:", c)) {
            return make(tk::ch, s, s + 1);
        }
        if (scan_marked_number(s, &t) || scan_label(s, &t)) {
            return t;
        }
        if (is_alnum(c)) {
            std::size_t e = s;
            while (is_alnum(at(e))) {
                ++e;
            }
            std::string w = line.substr(s, e - s);
            for (char &ch : w) {
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            // A lone "a" is ambiguous. After "#" or an open bracket it is the digit, as in "lda
            // #a". With the line end or a colon right behind it, it is the accumulator, as in "asl
            // a". Elsewhere, as in "lda a,x", it is the address 10.
            if (w == "a") {
                if (in_operand) {
                    return make(tk::number, s, e, 0x0A);
                }
                if (at(e) == '\n' || at(e) == ':') {
                    return make(tk::reg, s, e, MON_MODE_ACCUMULATOR);
                }
                return make(tk::number, s, e, 0x0A);
            }
            // The order must follow the mode constants from MON_MODE_REG_B upwards, because the
            // index is added to that base: "hl" is entry 13. asm_operand uses the same offsets.
            // These names are tested before hexadecimal digits, so the byte 0C is written "$c" or
            // "0c".
            static const char *const regs[] = {"b",  "c",  "d",  "e",  "h",  "ixh", "iyh", "l",  "ixl",
                                               "iyl", "af", "bc", "de", "hl", "ix",  "iy",  "sp"};
            for (int i = 0; i < 17; ++i) {
                if (w == regs[i]) {
                    return make(tk::reg, s, e, MON_MODE_REG_B + i);
                }
            }
            if (w == "x" || w == "y") {
                // The ids 100 and 101 are repeated as REG_X and REG_Y in asm_operand. They must
                // stay outside the span from MON_MODE_REG_B to MON_MODE_REG_SP, or the index
                // registers would be accepted there as operands of their own.
                return make(tk::reg, s, e, w == "x" ? 100 : 101);
            }
            bool all_hex = true;
            for (char h : w) {
                all_hex = all_hex && is_hex(h);
            }
            if (all_hex) {
                return classify_hex_word(s, e);
            }
            return make(tk::word, s, e);
        }
        return scan_argument(s);
    }

    // ---- Grammar pieces ----

    [[noreturn]] void fail(int code, const token &t)
    {
        last = t;
        throw parse_error{code};
    }

    bool at_end(mode m = mode::argument)
    {
        const token t = peek(m);
        return t.kind == tk::end_line || t.kind == tk::end_cmd;
    }

    // Requires that nothing but a semicolon or the line end follows, and consumes it. Handlers
    // such as fill_command call this before they act, so that a surplus word stops the command
    // instead of being noticed after memory has changed.
    void end_command()
    {
        const token t = peek(mode::argument);
        if (t.kind == tk::end_cmd || t.kind == tk::end_line) {
            take();
            return;
        }
        fail(ERR_UNEXPECTED, t);
    }

    void optional_comma(mode m = mode::argument)
    {
        const token t = peek(m);
        if (t.kind == tk::ch && t.text == ",") {
            take();
        }
    }

    // Looks at one token and consumes nothing. A range word counts as a start, although address()
    // accepts one only from a caller that passes range_end.
    bool starts_address(mode m = mode::argument)
    {
        const token t = peek(m);
        return t.kind == tk::number || t.kind == tk::prefix || t.kind == tk::label || t.kind == tk::range_word;
    }

    // A checkpoint is compared with the processor's 16-bit program counter and remembered accesses,
    // so one written past $FFFF (possible with the DTV's wider addresses) would never be hit.
    bool checkpoint_address = false;

    long check_limit(const token &t, long limit)
    {
        if (t.value < 0 || t.value > limit) {
            fail(ERR_ADDRESS_TOO_LARGE, t);
        }
        return t.value;
    }

    // The largest address allowed is $FFFF while a checkpoint is being read and the monitor's own
    // address mask otherwise.
    long check_address(const token &t)
    {
        return check_limit(t, checkpoint_address ? 0xFFFF : static_cast<long>(mon_addr_mask()));
    }

    mon_addr label_address(const token &t)
    {
        // The lookup answers with a negative number for an unknown name. Otherwise the low 16 bits
        // of its answer are the address.
        const long a = mon_find_label_address(MON_SPACE_DEFAULT, t.text.c_str());
        if (a < 0) {
            fail(ERR_UNDEFINED_LABEL, t);
        }
        return static_cast<mon_addr>(a & 0xFFFF);
    }

    // address: [prefix [,]] number, or a label. A range word is accepted only when range_word is
    // given (it then receives the end).
    mon_addr address(int missing_code = ERR_WRONG_SYNTAX, mon_addr *range_end = nullptr)
    {
        token t = peek(mode::argument);
        int space = MON_SPACE_DEFAULT;
        if (t.kind == tk::prefix) {
            take();
            space = static_cast<int>(t.value);
            optional_comma();
            t = peek(mode::argument);
        }
        if (t.kind == tk::number) {
            take();
            return mon_make_addr(space, static_cast<unsigned>(check_address(t)));
        }
        if (t.kind == tk::label) {
            take();
            return label_address(t);
        }
        if (t.kind == tk::range_word && range_end) {
            take();
            // In hexadecimal the word splits in the middle: "c000c0ff" is $C000 to $C0FF. No limit
            // check is needed, since four hexadecimal digits cannot exceed $FFFF.
            if (mon_state.default_radix == MON_RADIX_HEX) {
                *range_end = mon_make_addr(space, static_cast<unsigned>(saturating_value(std::string_view(t.text).substr(4), 16)));
                return mon_make_addr(space, static_cast<unsigned>(saturating_value(std::string_view(t.text).substr(0, 4), 16)));
            }
            token v = t;
            // In the other radixes eight digits are one number with leading zeros allowed, so
            // "00001000" in decimal is address 1000 and no end is given. The limit applies here,
            // as the number may be far larger than an address.
            v.value = saturating_value(t.text, mon_guess_number_radix(t.text.c_str(), mon_state.default_radix));
            *range_end = mon_no_address();
            return mon_make_addr(space, static_cast<unsigned>(check_address(v)));
        }
        fail(missing_code, t);
    }

    // address-or-range; both ends are the no-address value when nothing is there and allowed.
    void address_or_range(mon_addr *start, mon_addr *end, bool optional, int missing_code = ERR_WRONG_SYNTAX)
    {
        *start = *end = mon_no_address();
        if (!starts_address()) {
            if (optional) {
                return;
            }
            fail(missing_code, peek(mode::argument));
        }
        mon_addr range_end = mon_no_address();
        *start = address(missing_code, &range_end);
        if (range_end != mon_no_address()) {
            *end = range_end;
            return;
        }
        // A range word that was read as a single number stands alone, so no second address is
        // looked for. This relies on address() having taken that token last.
        if (last.kind == tk::range_word) {
            return;
        }
        optional_comma();
        // A range word is not accepted as the end of a range. It stays unread, and whatever the
        // caller asks for next decides whether it is an error. The comma before it has been
        // consumed in either case.
        if (starts_address() && peek(mode::argument).kind != tk::range_word) {
            *end = address(missing_code);
        }
    }

    void checkpoint_range(mon_addr *start, mon_addr *end)
    {
        // The guard clears the flag when the function is left by an exception as well. The 16-bit
        // limit therefore covers exactly the addresses read in this call.
        struct scope {
            bool &flag;
            explicit scope(bool &f) : flag(f) { flag = true; }
            ~scope() { flag = false; }
        } limited(checkpoint_address);
        address_or_range(start, end, false);
    }

    // Like address_or_range, but both ends must be there. A lone start address is reported at the
    // token that stands where the end should have been.
    void range(mon_addr *start, mon_addr *end, int missing_code = ERR_WRONG_SYNTAX)
    {
        address_or_range(start, end, false, missing_code);
        if (*end == mon_no_address()) {
            fail(missing_code, peek(mode::argument));
        }
    }

    long factor()
    {
        token t = peek(mode::argument);
        if (t.kind == tk::number) {
            take();
            return t.value;
        }
        if (t.kind == tk::ch && t.text == "(") {
            take();
            const long v = expression();
            t = peek(mode::argument);
            if (!(t.kind == tk::ch && t.text == ")")) {
                fail(ERR_PAREN, t);
            }
            take();
            return v;
        }
        fail(ERR_WRONG_SYNTAX, t);
    }

    // Multiplication and division bind tighter than the addition in expression() and group from
    // the left: 8 / 2 * 3 is 12. Division drops the remainder, and dividing by zero gives 1
    // instead of stopping the program.
    long term()
    {
        long v = factor();
        for (;;) {
            const token t = peek(mode::argument);
            if (t.kind != tk::ch || (t.text != "*" && t.text != "/")) {
                return v;
            }
            take();
            const long r = factor();
            v = t.text == "*" ? static_cast<long>(static_cast<std::int32_t>(v * r)) : (r == 0 ? 1 : v / r);
        }
    }

    long expression()
    {
        long v = term();
        for (;;) {
            const token t = peek(mode::argument);
            // The operator "+" needs something other than a digit behind it, because "+2" is
            // scanned as a number. "1 + 2" is a sum, while in "1 +2" the expression ends after the
            // 1.
            if (t.kind != tk::ch || (t.text != "+" && t.text != "-")) {
                return v;
            }
            take();
            const long r = term();
            v = static_cast<long>(static_cast<std::int32_t>(t.text == "+" ? v + r : v - r));
        }
    }

    // There is no sign in the grammar: an expression starts with a number or an opening bracket,
    // so "-1" is none.
    bool starts_expression()
    {
        const token t = peek(mode::argument);
        return t.kind == tk::number || (t.kind == tk::ch && t.text == "(");
    }

    long device()
    {
        // Tested first so that a missing device is reported as such. expression() would fail with
        // the general syntax error.
        if (!starts_expression()) {
            fail(ERR_DEVICE, peek(mode::argument));
        }
        return expression();
    }

    int checkpoint_number()
    {
        const token t = peek(mode::argument);
        // Only plain digits or a "+" number qualify. "$3" and "a" are refused, and so is a word of
        // eight digits, which is scanned as a range word.
        if (t.kind != tk::number || !t.decimal_word) {
            fail(ERR_CHECKPOINT_NUMBER, t);
        }
        take();
        // Checkpoint numbers are decimal whatever the radix.
        const std::string digits = t.text[0] == '+' ? t.text.substr(1) : t.text;
        // The token's value is ignored and its digits are read again in base 10. With hexadecimal
        // set, "10" has been scanned as 16 but means checkpoint 10.
        return static_cast<int>(saturating_value(digits, 10));
    }

    // The next token, which must be of the kind given, else the error.
    token expect(mode m, tk kind, int error)
    {
        const token t = peek(m);
        if (t.kind != kind) {
            fail(error, t);
        }
        take();
        return t;
    }

    std::string file_name() { return expect(mode::filename, tk::filename, ERR_FILENAME).text; }

    std::string string_arg() { return expect(mode::argument, tk::string, ERR_STRING).text; }

    // The text up to the end of the line, starting after the blanks, or an empty string when
    // nothing is left.
    std::string rest()
    {
        const token t = peek(mode::rest);
        if (t.kind == tk::rest) {
            take();
            return t.text;
        }
        return {};
    }

    int memspace_arg()
    {
        return static_cast<int>(expect(mode::argument, tk::prefix, ERR_WRONG_SYNTAX).value);
    }

    // Collects numbers and strings into the monitor's shared data list, which the fill or hunt
    // call made by the handler then works with. At least one item is required. A hunt accepts the
    // wildcard but no commas between items; the other lists accept commas but no wildcard.
    void data_list(bool hunt)
    {
        bool any = false;
        for (;;) {
            const token t = peek(mode::argument);
            if (t.kind == tk::number) {
                take();
                mon_data_add_number(t.value);
            } else if (t.kind == tk::string) {
                take();
                mon_data_add_text(t.text);
            } else if (hunt && t.kind == tk::wildcard) {
                take();
                mon_data_add_mask_byte(0, 0);
            } else if (!hunt && any && t.kind == tk::ch && t.text == ",") {
                take();
                // Skips the assignment of any below, which is harmless since a comma is accepted
                // only once an item has been read.
                continue;
            } else {
                break;
            }
            any = true;
        }
        if (!any) {
            // The list is shared and outlives this parser, so it is emptied before the error
            // leaves.
            mon_reset_data_list();
            fail(ERR_WRONG_SYNTAX, peek(mode::argument));
        }
    }

    // ---- Conditions ----

    std::unique_ptr<mon_condition_node> cond_operand()
    {
        token t = peek(mode::condition);
        if (t.kind == tk::ch && t.text == "(") {
            take();
            auto inner = cond_or();
            t = peek(mode::condition);
            if (!(t.kind == tk::ch && t.text == ")")) {
                fail(ERR_PAREN, t);
            }
            take();
            // inner cannot be null, because cond_or() fails by exception when there is no operand.
            inner->parenthesised = 1;
            return inner;
        }
        int space = MON_SPACE_DEFAULT;
        if (t.kind == tk::prefix) {
            take();
            space = static_cast<int>(t.value);
            t = peek(mode::condition);
            if (t.kind != tk::reg) {
                fail(ERR_WRONG_SYNTAX, t);
            }
        }
        auto node = std::make_unique<mon_condition_node>();
        if (t.kind == tk::reg) {
            take();
            node->is_reg = 1;
            // The space goes into the upper half and the register id into the lower: "8:.PC" is
            // space 2 and register 3, so 0x20003. A missing prefix is resolved to the default
            // space now, so changing that default later does not move the condition to another
            // processor.
            node->reg = (static_cast<std::uint32_t>(space == MON_SPACE_DEFAULT ? mon_state.default_space : space) << 16) |
                        static_cast<std::uint32_t>(t.value);
            return node;
        }
        if (t.kind == tk::number) {
            take();
            node->value = static_cast<int>(t.value);
            return node;
        }
        return nullptr;
    }

    std::unique_ptr<mon_condition_node> cond_required_operand(const token &op)
    {
        auto node = cond_operand();
        if (!node) {
            fail(ERR_OPERAND, peek(mode::condition));
        }
        return node;
    }

    std::unique_ptr<mon_condition_node> cond_binary(int op, std::unique_ptr<mon_condition_node> l,
                                                    std::unique_ptr<mon_condition_node> r)
    {
        auto node = std::make_unique<mon_condition_node>();
        node->op = op;
        node->left = std::move(l);
        node->right = std::move(r);
        return node;
    }

    // A single operand without a comparison is a complete condition. Several comparisons in a row
    // group from the left. "&&" and "||" end the chain and are left for cond_and and cond_or,
    // which is what makes them bind less tightly.
    std::unique_ptr<mon_condition_node> cond_compare()
    {
        auto left = cond_operand();
        if (!left) {
            fail(ERR_WRONG_SYNTAX, peek(mode::condition));
        }
        for (;;) {
            const token t = peek(mode::condition);
            if (t.kind != tk::cmp || t.value == MON_COND_AND || t.value == MON_COND_OR) {
                return left;
            }
            take();
            left = cond_binary(static_cast<int>(t.value), std::move(left), cond_required_operand(t));
        }
    }

    std::unique_ptr<mon_condition_node> cond_and()
    {
        auto left = cond_compare();
        for (;;) {
            const token t = peek(mode::condition);
            if (t.kind != tk::cmp || t.value != MON_COND_AND) {
                return left;
            }
            take();
            // Checked before descending so that "&&" with nothing behind it gives ERR_OPERAND.
            // cond_compare() would report the general syntax error.
            if (!starts_condition_operand()) {
                fail(ERR_OPERAND, peek(mode::condition));
            }
            left = cond_binary(MON_COND_AND, std::move(left), cond_compare());
        }
    }

    // The loosest level: in ".A == 1 || .X == 2 && .Y == 3" the right side of the OR is the whole
    // AND. Ownership of the finished operands moves into each new node, so an error halfway frees
    // the part of the tree already built.
    std::unique_ptr<mon_condition_node> cond_or()
    {
        auto left = cond_and();
        for (;;) {
            const token t = peek(mode::condition);
            if (t.kind != tk::cmp || t.value != MON_COND_OR) {
                return left;
            }
            take();
            if (!starts_condition_operand()) {
                fail(ERR_OPERAND, peek(mode::condition));
            }
            left = cond_binary(MON_COND_OR, std::move(left), cond_and());
        }
    }

    bool starts_condition_operand()
    {
        const token t = peek(mode::condition);
        return t.kind == tk::reg || t.kind == tk::number || t.kind == tk::prefix || (t.kind == tk::ch && t.text == "(");
    }

    std::unique_ptr<mon_condition_node> condition()
    {
        return cond_or();
    }

    // ---- Assembly ----

    // One instruction: mnemonic and operand. Returns the operand word (mode << 16 | value).
    void instruction()
    {
        const token m = peek(mode::mnemonic);
        if (m.kind != tk::word) {
            fail(ERR_WRONG_SYNTAX, m);
        }
        take();
        // Cleared after the mnemonic and before the first token of the operand is scanned, so that
        // an open bracket left from the previous instruction cannot turn its accumulator into a
        // digit.
        in_operand = false;
        const std::uint32_t operand = asm_operand();
        // Looked up anew for each instruction, from the space of the address being assembled to. A
        // processor without an assemble function still has its operand read and checked, but
        // nothing is assembled.
        const mon_cpu_support &cpu = mon_cpu_for_space(mon_addr_space(mon_state.asm_address));
        if (cpu.assemble) {
            cpu.assemble(m.text.c_str(), operand);
        }
    }

    long asm_number()
    {
        const token t = peek(mode::assembler);
        if (t.kind != tk::number) {
            fail(ERR_WRONG_SYNTAX, t);
        }
        take();
        // An operand is a processor's 16-bit word whatever the monitor's address width.
        return check_limit(t, 0xFFFF);
    }

    bool asm_is(const char *text)
    {
        const token t = peek(mode::assembler);
        return t.kind == tk::ch && t.text == text;
    }

    bool asm_reg(int id)
    {
        const token t = peek(mode::assembler);
        return t.kind == tk::reg && t.value == id;
    }

    void asm_expect(const char *text)
    {
        if (!asm_is(text)) {
            fail(ERR_WRONG_SYNTAX, peek(mode::assembler));
        }
        take();
    }

    // Packs the mode above bit 16 and the value into the low 16 bits, so the value $1234 in mode m
    // becomes m * 0x10000 + 0x1234.
    static std::uint32_t operand_word(int m, long value)
    {
        return (static_cast<std::uint32_t>(m) << 16) | static_cast<std::uint32_t>(value & 0xFFFF);
    }

    // Decides the addressing mode from the shape of the operand and returns it packed with the
    // value. The tokens that end an instruction are left unread, since assembly_after_address has
    // to see a colon to go on and asm_end has to see the line end.
    std::uint32_t asm_operand()
    {
        constexpr int REG_X = 100, REG_Y = 101;
        const token t = peek(mode::assembler);
        if (t.kind == tk::end_line || (t.kind == tk::ch && t.text == ":") || t.kind == tk::end_cmd) {
            return operand_word(MON_MODE_IMPLIED, 0);
        }
        if (t.kind == tk::reg && t.value == MON_MODE_ACCUMULATOR) {
            take();
            return operand_word(MON_MODE_ACCUMULATOR, 0);
        }
        if (t.kind == tk::reg && t.value >= MON_MODE_REG_B && t.value <= MON_MODE_REG_SP) {
            take();
            return operand_word(static_cast<int>(t.value), 0);
        }
        if (asm_is("#")) {
            take();
            const long v = asm_number();
            // The size follows from the value and not from the digits written: "#$ff" is a byte,
            // "#$100" a word and "#$0010" a byte again.
            return operand_word(v > 255 ? MON_MODE_IMMEDIATE_WORD : MON_MODE_IMMEDIATE, v);
        }
        if (asm_is("(")) {
            take();
            const token r = peek(mode::assembler);
            // BC, DE, HL, IX, IY and SP, at the offsets they have in the register table of
            // scan_assembler. The result is MON_MODE_IND_BC plus the index, so this order must
            // follow that of the indirect modes: "(hl)" is entry 2.
            static const int pairs[] = {MON_MODE_REG_B + 11, MON_MODE_REG_B + 12, MON_MODE_REG_B + 13,
                                        MON_MODE_REG_B + 14, MON_MODE_REG_B + 15, MON_MODE_REG_SP};
            for (int i = 0; i < 6; ++i) {
                if (r.kind == tk::reg && r.value == pairs[i]) {
                    take();
                    asm_expect(")");
                    return operand_word(MON_MODE_IND_BC + i, 0);
                }
            }
            // A number in the brackets leaves three shapes. A comma inside them must be followed
            // by X, as in "($10,x)". A comma after them selects a register, as in "($10),y". No
            // comma at all is a plain indirect address.
            const long v = asm_number();
            if (asm_is(",")) {
                take();
                if (!asm_reg(REG_X)) {
                    fail(ERR_WRONG_SYNTAX, peek(mode::assembler));
                }
                take();
                asm_expect(")");
                return operand_word(MON_MODE_INDIRECT_X, v);
            }
            asm_expect(")");
            if (asm_is(",")) {
                take();
                const token q = peek(mode::assembler);
                if (q.kind == tk::reg && q.value == REG_Y) {
                    take();
                    return operand_word(MON_MODE_INDIRECT_Y, v);
                }
                static const struct {
                    int reg;
                    int m;
                } z80[] = {{MON_MODE_ACCUMULATOR, MON_MODE_IND_A}, {MON_MODE_REG_B + 13, MON_MODE_IND_HL},
                           {MON_MODE_REG_B + 14, MON_MODE_IND_IX}, {MON_MODE_REG_B + 15, MON_MODE_IND_IY}};
                for (const auto &z : z80) {
                    if (q.kind == tk::reg && q.value == z.reg) {
                        take();
                        return operand_word(z.m, v);
                    }
                }
                // "(n),a" before a blank reads the a as the digit; only the accumulator forms fit.
                if (q.kind == tk::number && q.text.size() == 1 && (q.text == "a" || q.text == "A")) {
                    take();
                    return operand_word(MON_MODE_IND_A, v);
                }
                fail(ERR_WRONG_SYNTAX, q);
            }
            return operand_word(MON_MODE_ABS_INDIRECT, v);
        }
        if (t.kind == tk::number) {
            const long v = asm_number();
            if (asm_is(",")) {
                take();
                const token q = peek(mode::assembler);
                if (q.kind == tk::reg && (q.value == REG_X || q.value == REG_Y)) {
                    take();
                    const bool x = q.value == REG_X;
                    // Up to 255 the zero page form is chosen and above that the absolute one, so
                    // "$ff,x" and "$100,x" differ in mode. Leading zeros do not force the longer
                    // form: "$0010,x" is zero page.
                    return operand_word(v > 255 ? (x ? MON_MODE_ABSOLUTE_X : MON_MODE_ABSOLUTE_Y)
                                                : (x ? MON_MODE_ZERO_PAGE_X : MON_MODE_ZERO_PAGE_Y),
                                        v);
                }
                fail(ERR_WRONG_SYNTAX, q);
            }
            return operand_word(v > 255 ? MON_MODE_ABSOLUTE : MON_MODE_ZERO_PAGE, v);
        }
        fail(ERR_WRONG_SYNTAX, t);
    }

    // Only the end of the line is accepted here, unlike in end_command: a semicolon after an
    // instruction is an error.
    void asm_end()
    {
        const token t = peek(mode::assembler);
        if (t.kind != tk::end_line) {
            fail(ERR_UNEXPECTED, t);
        }
        take();
    }

    // A line in assembly mode; true when the line is done.
    bool assembly_line()
    {
        const token t = peek(mode::mnemonic);
        if (t.kind == tk::end_line) {
            // An empty line is how the user leaves assembly mode.
            mon_state.asm_mode = 0;
            return true;
        }
        instruction();
        asm_end();
        return true;
    }

    // The rest of an "a" line after its address.
    void assembly_after_address()
    {
        if (peek(mode::mnemonic).kind == tk::end_line) {
            take();
            return;
        }
        instruction();
        if (!asm_is(":")) {
            asm_end();
            return;
        }
        while (asm_is(":")) {
            take();
            if (peek(mode::mnemonic).kind == tk::end_line) {
                break;
            }
            instruction();
        }
        asm_end();
        mon_state.asm_mode = 0;
    }

    // ---- Commands ----

    void checkpoint_command(int trace, int temporary)
    {
        if (at_end()) {
            end_command();
            mon_list_checkpoints();
            return;
        }
        mon_addr s, e;
        checkpoint_range(&s, &e);
        std::unique_ptr<mon_condition_node> cond;
        // A condition is looked for only on a plain breakpoint. For trace and until the word "if"
        // stays unread, and end_command reports it.
        const bool with_condition = !trace && !temporary && peek(mode::argument).kind == tk::kw_if;
        if (with_condition) {
            take();
            cond = condition();
        }
        end_command();
        // Created after the whole command has been read, so an error in the condition leaves no
        // checkpoint behind. The number returned links the condition to it, and the tree's
        // ownership moves along.
        const int n = mon_create_checkpoint(s, e, trace, 0, 0, temporary);
        if (with_condition) {
            mon_set_condition(n, std::move(cond));
        }
    }

    void watch_command()
    {
        if (at_end()) {
            end_command();
            mon_list_checkpoints();
            return;
        }
        // Without a word both kinds of access are watched. "load" has the value 0 and "store" the
        // value 1, so naming one switches the other off.
        int load = 1, store = 1;
        const token t = peek(mode::argument);
        if (t.kind == tk::load_store) {
            take();
            load = t.value == 0;
            store = t.value == 1;
            optional_comma();
        }
        mon_addr s, e;
        checkpoint_range(&s, &e);
        end_command();
        mon_create_checkpoint(s, e, 0, load, store, 0);
    }

    // Shared by the five listings. Only kind 0 takes a radix letter, so "m d 1000" lists memory in
    // radix 2, the number of "d", whatever the default is. Without an address both ends are passed
    // as the no-address value.
    void memory_listing(int kind)
    {
        int type = mon_state.default_radix;
        if (kind == 0) {
            const token t = peek(mode::argument);
            if (t.kind == tk::radix) {
                take();
                type = static_cast<int>(t.value);
                optional_comma();
            }
        }
        mon_addr s, e;
        address_or_range(&s, &e, true);
        end_command();
        switch (kind) {
        case 0: mon_display_memory(type, s, e, 0); break;
        case 1: mon_display_memory(MON_DISPLAY_TEXT, s, e, 0); break;
        case 2: mon_display_memory(MON_DISPLAY_TEXT, s, e, 1); break;
        case 3: mon_display_bitmap(s, e, 8, 8); break;
        default: mon_display_bitmap(s, e, 24, 21); break;
        }
    }

    // Reads a name, a device and an optional address. The device expression ends by itself where a
    // second number follows, so "8 1000" is device 8 and address 1000. A missing address is passed
    // on as the no-address value.
    void load_command(bool raw)
    {
        const std::string name = file_name();
        const long dev = device();
        mon_addr a = mon_no_address();
        optional_comma();
        if (starts_address()) {
            a = address();
        }
        end_command();
        mon_load_file(name.c_str(), static_cast<int>(dev), a, raw);
    }

    void save_command(bool raw)
    {
        const std::string name = file_name();
        const long dev = device();
        mon_addr s, e;
        range(&s, &e, ERR_EXPECT_ADDRESS);
        end_command();
        mon_save_file(name.c_str(), static_cast<int>(dev), s, e, raw);
    }

    void block_command(bool write)
    {
        const long track = expression();
        optional_comma();
        const long sector = expression();
        mon_addr a = mon_no_address();
        optional_comma();
        // Writing must have an address, so address() is called even when none follows, and it then
        // reports the error. For reading the address may be left out.
        if (write || starts_address()) {
            a = address();
        }
        end_command();
        mon_block_access(write, static_cast<int>(track), static_cast<int>(sector), a);
    }

    // The shared shape of compare and move: a full range and a destination. op runs only after the
    // whole line segment has been accepted.
    void range_destination(void (*op)(mon_addr, mon_addr, mon_addr))
    {
        mon_addr s, e;
        range(&s, &e);
        optional_comma();
        const mon_addr d = address();
        end_command();
        op(s, e, d);
    }

    // [optional comma, expression]
    bool optional_expression(long *value)
    {
        optional_comma();
        if (!starts_expression()) {
            return false;
        }
        *value = expression();
        return true;
    }

    void registers_command()
    {
        if (at_end(mode::reg_assign)) {
            end_command();
            mon_print_registers_default();
            return;
        }
        for (;;) {
            const token r = peek(mode::reg_assign);
            if (r.kind != tk::reg) {
                fail(ERR_WRONG_SYNTAX, r);
            }
            take();
            const token eq = peek(mode::reg_assign);
            if (!(eq.kind == tk::ch && eq.text == "=")) {
                fail(ERR_WRONG_SYNTAX, eq);
            }
            take();
            // Read in condition mode, where a lone "b" or "d" is a hexadecimal digit. In argument
            // mode it would be a radix letter and the assignment would be refused.
            const token v = peek(mode::condition);
            if (v.kind != tk::number) {
                fail(ERR_WRONG_SYNTAX, v);
            }
            take();
            if (mon_cpu.set_register) {
                // The value is cut to 16 bits, so $12345 is stored as $2345. A processor without a
                // set_register function has its assignments read but not carried out.
                mon_cpu.set_register(mon_state.default_space, static_cast<int>(r.value),
                                     static_cast<unsigned>(v.value) & 0xFFFF);
            }
            const token sep = peek(mode::condition);
            if (sep.kind == tk::ch && sep.text == ",") {
                take();
                continue;
            }
            break;
        }
        end_command();
    }

    // ---- Commands: each handler runs once its keyword was read; false when it consumed the rest of the line.

    bool show_number(const std::string &)
    {
        const long v = expression();
        end_command();
        mon_show_number(v);
        return true;
    }

    bool print_command(const std::string &)
    {
        const long v = expression();
        end_command();
        // The result is shown in decimal whatever the radix: with hexadecimal set, "print 10 + 1"
        // shows 17.
        mon_print("\t%d\n", static_cast<int>(v));
        return true;
    }

    bool enter_data(const std::string &)
    {
        const mon_addr a = address();
        optional_comma();
        data_list(false);
        end_command();
        // Without an end address, the start and the data list are what the fill has to go by.
        mon_fill_memory(a, mon_no_address());
        return true;
    }

    bool disk_command(const std::string &)
    {
        const std::string text = rest();
        end_command();
        mon_disk_command(text.c_str());
        // The text up to the end of the line went to the drive command, semicolons included, so
        // there is no further command to look for.
        return false;
    }

    bool assemble_command(const std::string &)
    {
        const mon_addr a = address();
        // Must come before the instructions are read, because instruction() uses the assembly
        // address to find the processor.
        mon_start_assembly(a);
        assembly_after_address();
        return false;
    }

    bool add_label_command(const std::string &)
    {
        const mon_addr a = address();
        optional_comma();
        const token l = peek(mode::argument);
        if (l.kind != tk::label) {
            fail(ERR_WRONG_SYNTAX, l);
        }
        take();
        end_command();
        mon_add_label(a, l.text.c_str());
        return true;
    }

    bool attach_command(const std::string &)
    {
        const std::string name = file_name();
        const long dev = device();
        end_command();
        mon_attach_to_device(name.c_str(), static_cast<int>(dev));
        return true;
    }

    bool bank_command(const std::string &)
    {
        int space = MON_SPACE_DEFAULT;
        token t = peek(mode::bank);
        if (t.kind == tk::prefix) {
            take();
            space = static_cast<int>(t.value);
            optional_comma(mode::bank);
            t = peek(mode::bank);
        }
        std::string name;
        bool named = false;
        if (t.kind == tk::word) {
            take();
            name = t.text;
            named = true;
        }
        end_command();
        // A null pointer tells the callee that no name was typed, which an empty string could not
        // do as plainly.
        mon_select_bank(space, named ? name.c_str() : nullptr);
        return true;
    }

    bool bload_command(const std::string &)
    {
        load_command(true);
        return true;
    }

    bool load_file_command(const std::string &)
    {
        load_command(false);
        return true;
    }

    bool block_read_command(const std::string &)
    {
        block_command(false);
        return true;
    }

    bool block_write_command(const std::string &)
    {
        block_command(true);
        return true;
    }

    bool break_command(const std::string &)
    {
        checkpoint_command(0, 0);
        return true;
    }

    bool trace_command(const std::string &)
    {
        checkpoint_command(1, 0);
        return true;
    }

    bool until_command(const std::string &)
    {
        checkpoint_command(0, 1);
        return true;
    }

    bool watchpoint_command(const std::string &)
    {
        watch_command();
        return true;
    }

    bool bsave_command(const std::string &)
    {
        save_command(true);
        return true;
    }

    bool save_file_command(const std::string &)
    {
        save_command(false);
        return true;
    }

    bool backtrace_command(const std::string &)
    {
        end_command();
        mon_backtrace();
        return true;
    }

    bool cartfreeze_command(const std::string &)
    {
        end_command();
        mon_cart_freeze();
        return true;
    }

    bool cd_command(const std::string &)
    {
        const std::string dir = rest();
        end_command();
        mon_change_directory(dir.c_str());
        return false;
    }

    bool dir_command(const std::string &)
    {
        const std::string dir = rest();
        end_command();
        mon_list_directory(dir.empty() ? nullptr : dir.c_str());
        return false;
    }

    bool help_command(const std::string &)
    {
        const token t = peek(mode::rest);
        std::string arg;
        bool has = false;
        if (t.kind == tk::rest && !t.text.empty()) {
            take();
            arg = t.text;
            has = true;
        }
        end_command();
        mon_show_help(has ? arg.c_str() : nullptr);
        return false;
    }

    bool keybuf_command(const std::string &)
    {
        const std::string text = rest();
        end_command();
        mon_keybuf(text.c_str());
        return false;
    }

    bool command_command(const std::string &)
    {
        const int n = checkpoint_number();
        optional_comma();
        const std::string text = string_arg();
        end_command();
        mon_set_command(n, text.c_str());
        return true;
    }

    bool compare_command(const std::string &)
    {
        range_destination(mon_compare_memory);
        return true;
    }

    bool move_command(const std::string &)
    {
        range_destination(mon_move_memory);
        return true;
    }

    bool condition_command(const std::string &)
    {
        const int n = checkpoint_number();
        const token t = peek(mode::argument);
        if (t.kind != tk::kw_if) {
            fail(ERR_WRONG_SYNTAX, t);
        }
        take();
        auto cond = condition();
        end_command();
        mon_set_condition(n, std::move(cond));
        return true;
    }

    bool cpu_command(const std::string &)
    {
        const token t = peek(mode::cpu_type);
        if (t.kind != tk::word) {
            fail(ERR_WRONG_SYNTAX, t);
        }
        take();
        end_command();
        mon_set_cpu_type(t.text.c_str());
        return true;
    }

    // The processor history and the memory map are not kept by this build: their commands read their
    // arguments and say so.
    bool history_command(const std::string &)
    {
        long ignored = 0;
        optional_expression(&ignored);
        end_command();
        mon_not_available();
        return true;
    }

    bool memmap_save_command(const std::string &)
    {
        file_name();
        long ignored = 0;
        optional_expression(&ignored);
        end_command();
        mon_not_available();
        return true;
    }

    bool memmap_show_command(const std::string &)
    {
        long ignored = 0;
        optional_expression(&ignored);
        mon_addr s, e;
        address_or_range(&s, &e, true);
        end_command();
        mon_not_available();
        return true;
    }

    bool disassemble_command(const std::string &)
    {
        mon_addr s, e;
        address_or_range(&s, &e, true);
        end_command();
        mon_disassemble_range(s, e);
        return true;
    }

    bool delete_command(const std::string &)
    {
        // Stays -1 when no number is typed, and is passed on like that.
        int n = -1;
        if (!at_end()) {
            n = checkpoint_number();
        }
        end_command();
        mon_delete_checkpoint(n);
        return true;
    }

    bool delete_label_command(const std::string &)
    {
        int space = MON_SPACE_DEFAULT;
        if (peek(mode::argument).kind == tk::prefix) {
            space = memspace_arg();
            optional_comma();
        }
        const token l = peek(mode::argument);
        if (l.kind != tk::label) {
            fail(ERR_WRONG_SYNTAX, l);
        }
        take();
        end_command();
        mon_remove_label(space, l.text.c_str());
        return true;
    }

    bool device_command(const std::string &)
    {
        const int space = memspace_arg();
        end_command();
        mon_set_device(space);
        return true;
    }

    // Serves two keywords. The keyword that was typed decides the state, so a new name for
    // "enable" has to be added to the comparison here as well as to the table.
    bool enable_command(const std::string &k)
    {
        const int n = checkpoint_number();
        end_command();
        mon_set_checkpoint_state(k == "enable" ? 1 : 0, n);
        return true;
    }

    bool detach_command(const std::string &)
    {
        const long dev = expression();
        end_command();
        mon_detach_device(static_cast<int>(dev));
        return true;
    }

    bool dump_command(const std::string &k)
    {
        const std::string name = file_name();
        end_command();
        (k == "dump" ? mon_dump : mon_undump)(name.c_str());
        return true;
    }

    bool exit_command(const std::string &)
    {
        end_command();
        // The request is noted and not acted on here: commands that follow on the same line still
        // run. quit_command stores 2, so the reader of the field can tell the two apart.
        mon_state.exit_request = 1;
        return true;
    }

    bool quit_command(const std::string &)
    {
        end_command();
        mon_state.exit_request = 2;
        return true;
    }

    bool fill_command(const std::string &k)
    {
        // The first letter of the keyword separates "hunt" and "h" from "fill" and "f". The same
        // flag picks the list syntax and then the function that uses the list.
        const bool hunt = k[0] == 'h';
        mon_addr s, e;
        range(&s, &e);
        optional_comma();
        data_list(hunt);
        end_command();
        (hunt ? mon_hunt_memory : mon_fill_memory)(s, e);
        return true;
    }

    bool goto_command(const std::string &)
    {
        const mon_addr a = address();
        end_command();
        mon_goto_address(a);
        return true;
    }

    // The five memory listings differ only in how a line shows the bytes (memory_listing's kind).
    template <int Kind>
    bool memory_listing_command(const std::string &)
    {
        memory_listing(Kind);
        return true;
    }

    bool ignore_command(const std::string &)
    {
        const int n = checkpoint_number();
        long count = 1;
        optional_expression(&count);
        end_command();
        mon_set_ignore_count(n, static_cast<int>(count));
        return true;
    }

    bool io_command(const std::string &)
    {
        end_command();
        mon_show_io();
        return true;
    }

    bool load_labels_command(const std::string &)
    {
        const std::string name = file_name();
        end_command();
        // Label files go through the same request as playback files. The flag is what tells the
        // two apart.
        mon_request_playback(name.c_str(), true);
        return true;
    }

    bool playback_command(const std::string &)
    {
        const std::string name = file_name();
        end_command();
        mon_request_playback(name.c_str(), false);
        return true;
    }

    bool record_command(const std::string &)
    {
        const std::string name = file_name();
        end_command();
        mon_record_start(name.c_str());
        return true;
    }

    bool save_labels_command(const std::string &)
    {
        const std::string name = file_name();
        end_command();
        mon_save_labels(MON_SPACE_DEFAULT, name.c_str());
        return true;
    }

    bool step_command(const std::string &k)
    {
        long count = 1;
        // Whether a count was typed is passed on separately, because "z" and "z 1" both arrive
        // with the count 1.
        const bool given = optional_expression(&count);
        end_command();
        if (k[0] == 'n') {
            mon_next(static_cast<int>(count), given);
        } else {
            mon_step(static_cast<int>(count), given);
        }
        return true;
    }

    bool pwd_command(const std::string &)
    {
        end_command();
        mon_print_cwd();
        return true;
    }

    bool radix_command(const std::string &)
    {
        const token t = peek(mode::argument);
        if (t.kind == tk::radix) {
            take();
            end_command();
            mon_state.default_radix = static_cast<int>(t.value);
        } else {
            // Anything other than a radix letter must be the end of the command, so a mistyped
            // letter is reported instead of being taken as a request to show the radix.
            end_command();
            mon_show_radix();
        }
        return true;
    }

    bool registers_keyword(const std::string &)
    {
        registers_command();
        return true;
    }

    bool reset_command(const std::string &)
    {
        long type = 0;
        optional_expression(&type);
        end_command();
        mon_reset_machine(static_cast<int>(type));
        return true;
    }

    bool resource_get_command(const std::string &)
    {
        const std::string name = string_arg();
        end_command();
        mon_resource_get(name.c_str());
        return true;
    }

    bool resource_set_command(const std::string &)
    {
        const std::string name = string_arg();
        // The two strings follow each other with blanks between them. A comma there is an error.
        const std::string value = string_arg();
        end_command();
        mon_resource_set(name.c_str(), value.c_str());
        return true;
    }

    bool return_command(const std::string &)
    {
        end_command();
        mon_return();
        return true;
    }

    bool screen_command(const std::string &)
    {
        end_command();
        mon_show_screen();
        return true;
    }

    bool screenshot_command(const std::string &)
    {
        const std::string name = file_name();
        long format = 0;
        optional_expression(&format);
        end_command();
        mon_screenshot(name.c_str(), static_cast<int>(format));
        return true;
    }

    bool show_labels_command(const std::string &)
    {
        int space = MON_SPACE_DEFAULT;
        if (peek(mode::argument).kind == tk::prefix) {
            space = memspace_arg();
        }
        end_command();
        mon_show_labels(space);
        return true;
    }

    bool sidefx_command(const std::string &)
    {
        const token t = peek(mode::argument);
        int m = -1;
        if (t.kind == tk::on_off) {
            take();
            m = static_cast<int>(t.value);
        }
        end_command();
        mon_set_sidefx(m);
        return true;
    }

    bool stop_command(const std::string &)
    {
        end_command();
        mon_record_stop();
        return true;
    }

    bool tapectrl_command(const std::string &)
    {
        optional_comma();
        const long n = expression();
        end_command();
        mon_tape_control(static_cast<int>(n));
        return true;
    }

    // A keyword and its other names, and the handler that runs it.
    using command_handler = bool (parser::*)(const std::string &keyword);
    struct command_row {
        // Unused places are null, which dispatch skips. A fifth name would need a larger array.
        const char *names[4];
        command_handler run;
    };
    static const command_row commands[];

    // Runs the command of a keyword; false when the rest of the line was consumed.
    bool dispatch(const std::string &k);
};

// The names must cover the spellings in mon_command_table, by which scan_command cuts out the
// keyword. One that is in that table but not here ends in a syntax error. The order of rows has no
// effect, since the whole keyword is compared. Handlers shared by unlike commands look at the
// keyword to tell them apart.
const parser::command_row parser::commands[] = {
    {{"~"}, &parser::show_number},
    {{"print", "p"}, &parser::print_command},
    {{">"}, &parser::enter_data},
    {{"@"}, &parser::disk_command},
    {{"a"}, &parser::assemble_command},
    {{"add_label", "al"}, &parser::add_label_command},
    {{"attach"}, &parser::attach_command},
    {{"bank"}, &parser::bank_command},
    {{"bload", "bl"}, &parser::bload_command},
    {{"load", "l"}, &parser::load_file_command},
    {{"block_read", "br"}, &parser::block_read_command},
    {{"block_write", "bw"}, &parser::block_write_command},
    {{"break"}, &parser::break_command},
    {{"trace", "tr"}, &parser::trace_command},
    {{"until", "un"}, &parser::until_command},
    {{"watch", "w"}, &parser::watchpoint_command},
    {{"bsave", "bs"}, &parser::bsave_command},
    {{"save", "s"}, &parser::save_file_command},
    {{"backtrace", "bt"}, &parser::backtrace_command},
    {{"cartfreeze"}, &parser::cartfreeze_command},
    {{"cd"}, &parser::cd_command},
    {{"dir", "ls"}, &parser::dir_command},
    {{"help", "?"}, &parser::help_command},
    {{"keybuf"}, &parser::keybuf_command},
    {{"command"}, &parser::command_command},
    {{"compare", "c"}, &parser::compare_command},
    {{"move", "t"}, &parser::move_command},
    {{"condition", "cond"}, &parser::condition_command},
    {{"cpu"}, &parser::cpu_command},
    {{"cpuhistory", "chis", "memmapzap", "mmzap"}, &parser::history_command},
    {{"memmapsave", "mmsave"}, &parser::memmap_save_command},
    {{"memmapshow", "mmsh"}, &parser::memmap_show_command},
    {{"disass", "d"}, &parser::disassemble_command},
    {{"delete", "del"}, &parser::delete_command},
    {{"delete_label", "dl"}, &parser::delete_label_command},
    {{"device", "dev"}, &parser::device_command},
    {{"disable", "enable"}, &parser::enable_command},
    {{"detach"}, &parser::detach_command},
    {{"dump", "undump"}, &parser::dump_command},
    {{"exit", "x"}, &parser::exit_command},
    {{"quit"}, &parser::quit_command},
    {{"fill", "f", "hunt", "h"}, &parser::fill_command},
    {{"goto", "g"}, &parser::goto_command},
    {{"mem", "m"}, &parser::memory_listing_command<0>},
    {{"i"}, &parser::memory_listing_command<1>},
    {{"ii"}, &parser::memory_listing_command<2>},
    {{"memchar", "mc"}, &parser::memory_listing_command<3>},
    {{"memsprite", "ms"}, &parser::memory_listing_command<4>},
    {{"ignore"}, &parser::ignore_command},
    {{"io"}, &parser::io_command},
    {{"load_labels", "ll"}, &parser::load_labels_command},
    {{"playback", "pb"}, &parser::playback_command},
    {{"record", "rec"}, &parser::record_command},
    {{"save_labels", "sl"}, &parser::save_labels_command},
    {{"next", "n", "step", "z"}, &parser::step_command},
    {{"pwd"}, &parser::pwd_command},
    {{"radix", "rad"}, &parser::radix_command},
    {{"registers", "r"}, &parser::registers_keyword},
    {{"reset"}, &parser::reset_command},
    {{"resourceget", "resget"}, &parser::resource_get_command},
    {{"resourceset", "resset"}, &parser::resource_set_command},
    {{"return", "ret"}, &parser::return_command},
    {{"screen", "sc"}, &parser::screen_command},
    {{"screenshot", "scrsh"}, &parser::screenshot_command},
    {{"show_labels", "shl"}, &parser::show_labels_command},
    {{"sidefx", "sfx"}, &parser::sidefx_command},
    {{"stop"}, &parser::stop_command},
    {{"tapectrl"}, &parser::tapectrl_command},
};

bool parser::dispatch(const std::string &k)
{
    for (const command_row &c : commands) {
        for (const char *name : c.names) {
            if (name != nullptr && k == name) {
                return (this->*c.run)(k);
            }
        }
    }
    // run() has just taken the keyword, so last is the keyword and the caret points at it.
    fail(ERR_WRONG_SYNTAX, last);
}

} // namespace

// Picks the base in which a run of digits is read. Digits that the set radix cannot hold raise the
// base: with binary set, "101" is read in base 2, "17" in base 8 and "19" in base 10. Decimal and
// hexadecimal can hold any digit and are returned unchanged.
int mon_guess_number_radix(const char *digits, int default_radix)
{
    bool high = false, nine = false;
    for (const char *p = digits; *p; ++p) {
        high = high || (*p >= '2' && *p <= '7');
        nine = nine || *p == '8' || *p == '9';
    }
    switch (default_radix) {
    case MON_RADIX_DEC:
        return 10;
    case MON_RADIX_OCT:
        return nine ? 10 : 8;
    case MON_RADIX_BIN:
        return nine ? 10 : high ? 8 : 2;
    default:
        return 16;
    }
}

// Runs one line and reports the first error. A null line counts as an empty one. Returns 0, or the
// error code after the message, the line and the caret have been printed.
int mon_run_command_line(const char *line)
{
    const std::string text = std::string(line ? line : "") + "\n";
    parser p(text);
    const int code = p.run();
    if (code != 0) {
        if (is_syntax_error(code)) {
            std::fprintf(stderr, "ERR:%s\n", "syntax error");
        }
        mon_print("ERROR -- %s", error_message(code));
        mon_print("  %s\n", line ? line : "");
        const std::string blanks(p.error_column(), ' ');
        // The two blanks before the caret match the indent of the line printed above it, so a
        // column of 3 puts the caret under the fourth character of the line.
        mon_print("%s  ^\n", blanks.c_str());
        // After an error the next line is read as a command again, even if the mistake was made in
        // the middle of assembling.
        mon_state.asm_mode = 0;
    }
    return code;
}

} // namespace ktr
