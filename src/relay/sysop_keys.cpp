#include "relay/sysop_keys.h"

void sysop_key(int)
{
}

void chat_caller_char(uint8_t)
{
}

bool ask_yes_no(const char*)
{
    return false;
}
