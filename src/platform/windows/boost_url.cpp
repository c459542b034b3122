// Boost.URL's compiled part, built into the program where no Boost.URL library is installed for
// the target (the Windows build).
#include <boost/url/src.hpp>
