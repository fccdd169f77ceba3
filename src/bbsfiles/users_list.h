// HAMUSERS.DAT, the sysop's list of authorised operators and their callsigns.
#pragma once

void check_users_file();
void find_caller();
