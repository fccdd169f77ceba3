#include "transfer/ascii_send.h"

void send_ascii_file()
{
}
