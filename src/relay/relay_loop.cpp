#include "relay/relay_loop.h"

#include "serial/fossil.h"
#include "session/session.h"

RelayState relay{};

bool tnc_connected()
{
    return (fossil_status(session.tnc_port) & FOSSIL_DCD) != 0;
}

void relay_loop()
{
}

void relay_release_tnc()
{
}
