// The commands of the `vesk` tool; each takes its own argument vector
// (element 0 is the command's name) and returns the exit status.
#ifndef VESK_CLI_COMMANDS_H
#define VESK_CLI_COMMANDS_H

namespace vesk_cli {

int run_info(int argc, char **argv);
int run_convert(int argc, char **argv);
int run_extract(int argc, char **argv);
int run_get(int argc, char **argv);
int run_validate(int argc, char **argv);
int run_dump(int argc, char **argv);
int run_create(int argc, char **argv);
int run_preview(int argc, char **argv);

}  // namespace vesk_cli

#endif
