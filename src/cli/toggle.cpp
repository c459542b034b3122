// sayo toggle: what a press of the hotkey does in toggle mode (start when idle, stop otherwise).
#include "cli/instance_client.hpp"

namespace sayo::cli {

int toggle(Args args)
{
    return ask_running_instance("toggle", app::InstanceRequest::Toggle, args);
}

}
