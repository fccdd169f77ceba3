/*
 * Sets the one installed driver, ends the program through it, and turns printf-style calls into
 * text for it. The three printf functions share one path: the text is formatted whole, then handed
 * to the driver in a single call.
 */
#include "seam/driver.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using driver_detail::installed;

void driver_detail::none_installed()
{
    // Plain stdio, since err_printf would ask for the driver and land here again.
    std::fputs("korvelin: no driver installed\n", stderr);
    std::abort();
}

void Driver::stderr_write(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void install_driver(Driver* d)
{
    installed = d;
}

void end_program(int code)
{
    // Not through driver(), which would abort when none is installed.
    if (installed != nullptr)
        installed->shutdown();
    std::fflush(nullptr);
    std::exit(code);
}

namespace {

__attribute__((format(printf, 1, 0))) std::string formatted(const char* format, va_list args)
{
    // Measuring uses up a va_list, so it gets the copy and args stays fresh for the second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // One byte more for the closing NUL, cut off again below: "COM2" gives n = 4, a buffer of 5,
    // then a string of 4.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

enum class Output : uint8_t { standard, error, fatal };

// Formats and hands the text to one of the driver's outputs; nothing for no text.
void write_formatted(Output output, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void write_formatted(Output output, const char* format, va_list args)
{
    const std::string text = formatted(format, args);
    if (text.empty())
        return;
    switch (output) {
    case Output::standard: driver().stdout_write(text); break;
    case Output::error: driver().stderr_write(text); break;
    case Output::fatal: driver().fatal_write(text); break;
    }
}

}  // namespace

void std_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write_formatted(Output::standard, format, args);
    va_end(args);
}

void err_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write_formatted(Output::error, format, args);
    va_end(args);
}

void fatal_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write_formatted(Output::fatal, format, args);
    va_end(args);
}
