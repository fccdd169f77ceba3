// What KORVELIN itself says to the TNC: paced commands, a lone carriage return, a
// Ctrl-C, and the break handler that turns the sysop's Ctrl-C into one for the TNC.
#pragma once

#include <cstdint>

int tnc_send_string(int16_t port, const char* text);
void tnc_send_cr();
void tnc_break();
int on_ctrl_break();
