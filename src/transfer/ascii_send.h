// A text file sent to the TNC as though typed, under XON/XOFF.
#pragma once

void send_ascii_file();
