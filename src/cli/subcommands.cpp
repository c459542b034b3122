/*
 * Decides from the first argument what the sayo executable does: start the desktop application,
 * run a headless subcommand, or print help or the version. One table drives both the dispatch and
 * the two usage texts, so a new row becomes callable and listed at once. main tries the desktop
 * case first, then the table, then the two options; whatever is left is reported as an unknown
 * subcommand with exit code 2.
 */
#include "cli/subcommands.hpp"

#include "app/desktop_main.hpp"
#include "cli/version.hpp"
#include "core/data_dir.hpp"
#include "core/log.hpp"

#include <cstdio>
#include <vector>

namespace sayo::cli {

namespace {

struct Subcommand {
    // Compared whole and case-sensitively with the first argument, so neither `sayo stat` nor
    // `sayo Status` finds the status row.
    std::string_view name;
    int (*run)(Args);
    // Starts with the subcommand's name again, since both printers put only `sayo ` in front of
    // it.
    std::string_view usage;
    std::string_view summary;
};

// One row per subcommand; `usage` and `summary` are shown by `sayo --help`.
std::vector<Subcommand> const subcommands {
    {"invoke", invoke, "invoke COMMAND [JSON-ARGS]", "run one command of the command table and print its JSON result"},
    {"record", record, "record FILE.wav [--seconds N]", "record the default microphone into a WAV file, showing the level"},
    {"polish", polish, "polish TEXT [--app-type Email|Chat|Code|Document|General] [--translate LANG] [--selected TEXT] [--no-stream]",
        "polish (or translate) a text with the configured language model"},
    {"dictate", dictate, "dictate --audio FILE.wav [--output stdout|keyboard|clipboard]", "run one whole dictation with a WAV file as the microphone"},
    {"transcribe", transcribe, "transcribe FILE.wav [--provider ID] [--key KEY] [--language CODE] [--base-url URL] [--model NAME]",
        "send a 16 kHz mono WAV file to a speech service and print the transcript"},
    {"retry", retry, "retry [ID | --all]", "list the recordings of failed dictations, or transcribe them again with the current settings"},
    {"status", status, "status", "print the running application's state, session, hotkey and typing path as one JSON line (exit 3: not running)"},
    {"toggle", toggle, "toggle", "start a dictation in the running application, or stop the one in progress (as the hotkey in toggle mode)"},
    {"start", start, "start", "start a dictation in the running application (as pressing the hotkey in hold mode)"},
    {"stop", stop, "stop", "stop the running application's dictation (as letting go of the hotkey in hold mode)"},
    {"doctor", doctor, "doctor [--json]", "check what a dictation needs (session, hotkey, microphone, typing, keys, services) and say what to do; exit 1 when a check fails"},
};

// The short form shown after a mistake: syntax without summaries, on stderr so that it does not
// mix with output a script reads from stdout.
void print_usage()
{
    std::fputs("usage: sayo [SUBCOMMAND ...]\n", stderr);
    for (auto const& s : subcommands)
        std::fprintf(stderr, "       sayo %.*s\n", int(s.usage.size()), s.usage.data());
}

// `sayo --help`: on stdout, since the user asked for it.
void print_help()
{
    std::fputs("usage: sayo [--help | --version]\n"
               "       sayo SUBCOMMAND [ARGS...]\n"
               "\n"
               "Without arguments, sayo starts the desktop application: hold the hotkey, speak, let go,\n"
               "and the words are typed into the focused program.\n"
               "\n"
               "Subcommands (headless, on the same data directory):\n",
        stdout);
    // Each row takes two lines, the usage and below it the summary, indented further.
    for (auto const& s : subcommands)
        std::printf("  sayo %.*s\n      %.*s\n", int(s.usage.size()), s.usage.data(), int(s.summary.size()), s.summary.data());
    std::fputs("\n"
               "Options:\n"
               "  -h, --help     show this help and exit\n"
               "  -V, --version  print the version and exit\n"
               "\n"
               "Environment: SAYO_DATA_DIR (data directory), SAYO_LOG (log filter) and the service\n"
               "origin overrides; see sayo(1).\n",
        stdout);
}

}

int main(int argc, char** argv)
{
#ifndef _WIN32
    // Whatever this process or its libraries create (the database and its journal, the web
    // view's storage, the instance socket) is this user's alone, also in a data directory that
    // others may read.
    sayo::keep_created_files_private();
#endif
    // Skips argv[0], the program name, so argc must be at least 1. The views borrow the strings of
    // argv and copy nothing.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // No subcommand: the desktop application (--automation lets WebKitWebDriver drive it in tests).
#ifndef _WIN32
    if (args.empty() || (args.size() == 1 && args.front() == "--automation"))
        return app::run_desktop(argc, argv);
#else
    // Windows gives --automation no special case, so there it ends as an unknown subcommand. On
    // both platforms this return guarantees that args is not empty below, which the calls to
    // args.front() rely on.
    if (args.empty())
        return app::run_desktop(argc, argv);
#endif
    for (auto const& s : subcommands) {
        if (s.name == args.front()) {
            // Set up before the subcommand runs, and on stderr because stdout carries results such
            // as the JSON line of status.
            init_logging(LogSink::Stderr);
            // Drops the name: `sayo retry --all` passes on one word, `sayo retry` an empty span.
            // The span points into the local vector, which outlives the call.
            return s.run(Args(args).subspan(1));
        }
    }
    // Only the first word is looked at. `sayo --help status` prints this general help, while `sayo
    // status --help` has already gone to status, which takes no arguments and exits with 2.
    if (args.front() == "--help" || args.front() == "-h") {
        print_help();
        return 0;
    }
    if (args.front() == "--version" || args.front() == "-V") {
        std::printf("sayo %.*s\n", int(version.size()), version.data());
        return 0;
    }
    // Also reached by --automation followed by more words, since the desktop test accepts it only
    // on its own.
    std::fprintf(stderr, "sayo: unknown subcommand '%.*s'\n", int(args.front().size()), args.front().data());
    print_usage();
    return 2;
}

}
