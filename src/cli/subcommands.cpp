#include "cli/subcommands.hpp"

#include "app/desktop_main.hpp"
#include "core/log.hpp"

#include <cstdio>
#include <vector>

namespace sayo::cli {

namespace {

struct Subcommand {
    std::string_view name;
    int (*run)(Args);
    std::string_view usage;
};

// One row per subcommand; `usage` is shown by `sayo --help`.
std::vector<Subcommand> const subcommands {
    {"invoke", invoke, "invoke COMMAND [JSON-ARGS]"},
    {"record", record, "record FILE.wav [--seconds N]"},
    {"polish", polish, "polish TEXT [--app-type Email|Chat|Code|Document|General] [--translate LANG] [--selected TEXT] [--no-stream]"},
    {"dictate", dictate, "dictate --audio FILE.wav [--output stdout|keyboard|clipboard]"},
    {"transcribe", transcribe, "transcribe FILE.wav [--provider ID] [--key KEY] [--language CODE] [--base-url URL] [--model NAME]"},
};

void print_usage()
{
    std::fputs("usage: sayo [SUBCOMMAND ...]\n", stderr);
    for (auto const& s : subcommands)
        std::fprintf(stderr, "       sayo %.*s\n", int(s.usage.size()), s.usage.data());
}

}

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // No subcommand: the desktop application (--automation lets WebKitWebDriver drive it in tests).
#ifndef _WIN32
    if (args.empty() || (args.size() == 1 && args.front() == "--automation"))
        return app::run_desktop(argc, argv);
#else
    if (args.empty()) {
        std::fputs("sayo: the desktop application is not part of this build yet; use a subcommand\n", stderr);
        print_usage();
        return 2;
    }
#endif
    for (auto const& s : subcommands) {
        if (s.name == args.front()) {
            init_logging(LogSink::Stderr);
            return s.run(Args(args).subspan(1));
        }
    }
    if (args.front() == "--help" || args.front() == "-h") {
        print_usage();
        return 0;
    }
    std::fprintf(stderr, "sayo: unknown subcommand '%.*s'\n", int(args.front().size()), args.front().data());
    print_usage();
    return 2;
}

}
