// Command-line options: every module registers a table of rows; the registry parses the command line once.
#pragma once

#include <string>

#include "core/resources.h"
#include "core/translate.h"

namespace ktr {

// Option kinds.
enum : int {
    SET_RESOURCE = 0,  // set a setting to the row's value or to the argument
    CALL_FUNCTION = 1, // call the row's function
};

// Argument count of a row.
enum : int {
    NO_ARG = 0,
    NEEDS_ARG = 1,
};

// An option function gets the argument (null without one) and the row's param; negative refuses.
using option_func = int (*)(const char *argument, void *param);

// One option; a row with no name ends a table. Names begin with '-' (set) or '+' (clear).
struct option_row {
    const char *name;
    int kind;
    int need_arg;
    option_func func;
    void *param;
    const char *resource_name;
    resource_value value;         // kind SET_RESOURCE without argument: the value assigned
    lang_text_ref param_text_id;  // names the argument in the help, e.g. "<name>"
    lang_text_ref description_id;
};

int option_registry_open();
int option_add_table(const option_row *rows);
void option_registry_free();

// Parses argv[1..]; on success the leftovers follow argv[0] and *argc counts them (argv[0] not counted).
int option_parse(int *argc, char **argv);

// Prints the option list (the -help output) to standard output.
void option_show_help();
// The same list as a text for the help window.
std::string option_help_text();

// The registered rows in registration order (the help output walks them).
int option_count();
const option_row *option_rows();

} // namespace ktr
