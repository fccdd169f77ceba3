/*
 * Holds the program-wide session record, zeroed at start, and the copy behind both set_field
 * forms.
 */
#include "session/session.h"

#include <cstring>

Session session{};

void set_field(char* field, int size, const char* text)
{
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(size - 1))
        n = static_cast<std::size_t>(size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}
