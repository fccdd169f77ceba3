#include "relay/caller_commands.h"

bool caller_command(uint8_t)
{
    return true;
}

void show_exit_hints()
{
}
