// The log's setting `LogFileName` and its option -logfile.
#pragma once

namespace ktr {

int log_register_resources();
int log_register_options();

} // namespace ktr
