// A text file read in the local text window.
#pragma once

void read_ascii_file();
