#pragma once

#include <span>
#include <string_view>

namespace sayo::cli {

using Args = std::span<std::string_view const>;

// Entry of the sayo executable: no arguments starts the desktop application, otherwise the
// first argument names a headless subcommand.
int main(int argc, char** argv);

// Subcommands. Each gets the arguments after its name and returns the process exit code.
int invoke(Args args);
int record(Args args);
int polish(Args args);
int transcribe(Args args);
int dictate(Args args);
int retry(Args args);
// Requests to the running desktop application.
int status(Args args);
int toggle(Args args);
int start(Args args);
int stop(Args args);
// Checks of what a dictation needs.
int doctor(Args args);

}
