// sayo start: a press of the hotkey in hold mode, for desktop bindings that fire on press.
#include "cli/instance_client.hpp"

namespace sayo::cli {

int start(Args args)
{
    return ask_running_instance("start", app::InstanceRequest::Start, args);
}

}
