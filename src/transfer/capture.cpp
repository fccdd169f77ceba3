#include "transfer/capture.h"

void toggle_capture()
{
}

void capture_write(uint8_t)
{
}

void capture_close()
{
}
