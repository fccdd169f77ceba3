// The local command list over a saved screen, and the shell.
#pragma once

void save_screen();
void restore_screen();
void show_command_list();
void dos_shell();
