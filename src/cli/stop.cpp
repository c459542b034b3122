// sayo stop: a release of the hotkey in hold mode, for desktop bindings that fire on release.
#include "cli/instance_client.hpp"

namespace sayo::cli {

int stop(Args args)
{
    return ask_running_instance("stop", app::InstanceRequest::Stop, args);
}

}
