#include "transfer/capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/line_input.h"
#include "console/start_screen.h"
#include "relay/relay_loop.h"
#include "seam/dos_files.h"
#include "session/session.h"

namespace {

constexpr int CAPTURE_NAME_SIZE = 80;
constexpr const char* DEFAULT_NAME = "tncbuff.txt";
constexpr const char* DEFAULT_NAME_SHOWN = "TNCBUFF.TXT";

// Said once, in red, on a line of its own; the caller of this puts the colour back.
void report(const char* what, int error)
{
    set_text_color(RED);
    if (where_x() != 1)
        console_printf("\n");
    // A FIFO, a device or a socket could hold every write, and the relay with it.
    const char* reason = error == DOS_NOT_REGULAR ? "not a regular file (a FIFO, device or socket)"
                                                  : std::strerror(error);
    console_printf("%s: %s\n", what, reason);
}

// Closes the file; false (errno set) when the last of it could not be written.
bool close_file()
{
    std::FILE* f = relay.capture_file;
    relay.capture_file = nullptr;
    session.capture_open = 0;
    if (f == nullptr)
        return true;
    errno = 0;
    return std::fclose(f) == 0;
}

// The closing of every switch: the new state in white, the bottom line, the window's yellow.
void announce()
{
    set_text_color(WHITE);
    console_printf("[CAPTURE O%s]\n", session.capture_open ? "N" : "FF");
    draw_bottom_line();
    set_text_color(YELLOW);
}

// The capture has failed under the sysop's feet (a full disk): closing it and saying
// so is better than a notice on the bottom line over a file that stopped growing.
void fail_during_capture(int error)
{
    if (relay.capture_file != nullptr)
        std::fclose(relay.capture_file);
    relay.capture_file = nullptr;
    session.capture_open = 0;
    report("Capture file write failed, capture closed", error);
    draw_bottom_line();
    set_text_color(YELLOW);
}

void switch_on()
{
    console_printf("\nFILENAME (ENTER for default): ");
    char name[CAPTURE_NAME_SIZE];
    if (!read_console_line(name, sizeof name)) {
        console_printf("[Capture cancelled]\n");
        return;
    }
    const bool typed = name[0] != '\0';
    // The default keeps its DOS name: an existing TNCBUFF.TXT is appended to.
    const std::string path = typed ? std::string(name) : dos_path(DEFAULT_NAME);
    errno = 0;
    std::FILE* f = dos_open_regular(path, DosOpen::append).release();
    const int error = errno;
    console_printf("Opening \"%s\" for input/append.\n", typed ? name : DEFAULT_NAME_SHOWN);
    if (f == nullptr) {
        // No notice of a capture that is not taking place: the capture stays off and
        // the bottom line as it was.
        session.capture_open = 0;
        report("Capture file cannot be opened", error != 0 ? error : EIO);
        set_text_color(YELLOW);
        return;
    }
    relay.capture_file = f;
    session.capture_open = 1;
    announce();
}

void switch_off()
{
    if (!close_file()) {
        const int error = errno != 0 ? errno : EIO;
        report("Capture file could not be completed", error);
    }
    announce();
}

}  // namespace

void toggle_capture()
{
    if (session.capture_open)
        switch_off();
    else
        switch_on();
}

// Each byte goes to the file at once: what the TNC sent is on disk as it arrives, and
// a full disk shows at the byte that did not fit, not at some later close.
void capture_write(uint8_t byte)
{
    if (!session.capture_open || relay.capture_file == nullptr)
        return;
    errno = 0;
    if (std::fputc(byte, relay.capture_file) == EOF || std::fflush(relay.capture_file) != 0) {
        const int error = errno != 0 ? errno : EIO;
        fail_during_capture(error);
    }
}

void capture_close()
{
    if (!session.capture_open && relay.capture_file == nullptr)
        return;
    if (!close_file()) {
        const int error = errno != 0 ? errno : EIO;
        report("Capture file could not be completed", error);
        set_text_color(YELLOW);
    }
}
