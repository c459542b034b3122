// sayo status: the running instance's state, session, hotkey and typing path as one JSON line.
#include "cli/instance_client.hpp"

namespace sayo::cli {

int status(Args args)
{
    return ask_running_instance("status", app::InstanceRequest::Status, args);
}

}
