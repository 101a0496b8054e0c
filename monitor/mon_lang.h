// Monitor command language: the scanner and parser that execute one command line.
#pragma once

namespace ktr {

// Executes one line; commands run as they are recognised, the first error ends the line with a
// message and a caret under the offending token. Returns 0 when the whole line was accepted.
int mon_run_command_line(const char *line);

// The radix a word of decimal digits is read in under the default radix.
int mon_guess_number_radix(const char *digits, int default_radix);

} // namespace ktr
