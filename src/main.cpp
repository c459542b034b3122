#include "cli/subcommands.hpp"

int main(int argc, char** argv)
{
    return sayo::cli::main(argc, argv);
}
