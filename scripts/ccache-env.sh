# Sourced by the build scripts with $root set to the checkout: lets ccache share results between
# checkouts in different folders (a session's tree and CI's fresh clone on the same machine),
# precompiled headers included.
export CCACHE_BASEDIR="$root"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# With debug information ccache would also key each result on the build folder, so a fresh
# clone would rebuild everything; the price is that a cached object's debug information names
# the folder it was first built in.
export CCACHE_NOHASHDIR=true
