// The door information file the BBS leaves: the caller's name.
#pragma once

void read_door_info();
