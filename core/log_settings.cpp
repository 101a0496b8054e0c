// The log's setting `LogFileName` and its option -logfile.
#include "core/log_settings.h"

#include "core/cmdline.h"
#include "core/log.h"
#include "core/resources.h"

namespace ktr {

namespace {

// Points at the log's own copy of the name, so the store reads what the log uses.
char *file_name_value = nullptr;

int set_file_name(const char *name, void *param)
{
    int r = log_set_file_name(name, param);
    file_name_value = const_cast<char *>(log_file_name());
    return r;
}

const resource_string_decl string_settings[] = {
    {"LogFileName", "", RES_EVENT_NO, nullptr, &file_name_value, set_file_name, nullptr},
    {},
};

const option_row options[] = {
    {"-logfile", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "LogFileName", 0, IDCLS_P_NAME,
     IDCLS_SPECIFY_LOG_FILE_NAME},
    {},
};

} // namespace

int log_register_resources()
{
    return resource_declare_strings(string_settings);
}

int log_register_options()
{
    return option_add_table(options);
}

} // namespace ktr
