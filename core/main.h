// Program start-up and shutdown.
#pragma once

namespace ktr {

// Runs the program; returns the process exit code.
int main_program(int argc, char **argv);

} // namespace ktr
