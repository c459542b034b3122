#pragma once

namespace sayo::app {

// The desktop application: `sayo` without a subcommand (and `sayo --automation` for tests driven
// through WebKitWebDriver). Returns the process exit code.
int run_desktop(int argc, char** argv);

}
