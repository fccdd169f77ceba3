#include "transfer/file_read.h"

void read_ascii_file()
{
}
