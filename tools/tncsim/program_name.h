// The name the TNC server was run under, at the start of each of its messages:
// korvelin-tnc as installed, tncsim under the old name, which still works for a
// release, so that the journal and a terminal show the name the sysop typed.
#pragma once

#include <errno.h>

inline const char* program_name()
{
    const char* name = program_invocation_short_name;
    return name != nullptr && name[0] != '\0' ? name : "korvelin-tnc";
}
