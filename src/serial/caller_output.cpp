#include "serial/caller_output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "seam/ascii.h"
#include "seam/driver.h"
#include "serial/fossil.h"
#include "session/session.h"

namespace {

bool caller_present()
{
    return !session.local_mode;
}

// Port -1 (BBS=0) has no status word that could ever show an empty buffer, so the
// waits on it are left out; the sends and the flush still go to the driver, which
// ignores them.
//
// A caller may hold the line with XOFF for as long as the caller likes: a key at the
// local keyboard ends the wait, so that the relay serves the sysop's keys (CTRL K ends
// the session whatever the caller does). What is left goes when the caller lets go, or
// is purged by the pre-empt.
//
// On a stream the text gathers in the driver instead, and goes a chunk at a time,
// while nothing holds the line back: a wait (and a write) per character would cost
// more than the character's time, and what gathers stays where the caller's XOFF
// holds it.
void wait_caller_drained()
{
    if (session.bbs_port < 0 || fossil_gathering(session.bbs_port))
        return;
    while ((fossil_status(session.bbs_port) & FOSSIL_TX_EMPTY) == 0 && fossil_key_peek() == -1)
        fossil_wait_tx(session.bbs_port);
}

// One answer byte from either source: only N means no. The echo goes to the caller
// and to the local screen, without a new line after it.
bool take_answer(int byte)
{
    const bool no = byte == 'N' || byte == 'n';
    const uint8_t letter = no ? 'N' : 'Y';
    fossil_send(session.bbs_port, letter);
    fossil_screen_write(letter);
    return !no;
}

}  // namespace

void caller_puts(const char* text)
{
    const bool line = caller_present();
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<uint8_t>(*p);
        if (line) {
            fossil_send(session.bbs_port, c);
            wait_caller_drained();
        }
        if (c == LF) {
            // The caller's terminal wants LF CR; the local window CR LF. No wait after
            // the caller's CR: the next character's wait covers it.
            if (line)
                fossil_send(session.bbs_port, CR);
            console_putc(CR);
        }
        console_putc(c);
    }
}

void caller_printf(const char* format, ...)
{
    char buffer[CALLER_FORMAT_BUFFER];
    std::string whole;  // only for a message longer than the buffer
    const char* message = buffer;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        buffer[0] = '\0';  // a conversion that failed sends nothing
    } else if (n >= CALLER_FORMAT_BUFFER) {
        // Sent whole rather than cut: formatted again where it fits.
        whole.assign(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        message = whole.c_str();
    }
    va_end(again);
    va_end(args);
    caller_puts(message);
    if (caller_present()) {
        fossil_flush(session.bbs_port);
        wait_caller_drained();
    }
}

bool caller_yes_no()
{
    for (;;) {
        bool decided = false;
        bool yes = true;
        if (fossil_peek(session.bbs_port) != -1) {
            yes = take_answer(fossil_receive(session.bbs_port));
            decided = true;
        }
        // Looked at in the same pass whatever the caller sent: the sysop's key has
        // the last word.
        if (fossil_key_peek() != -1) {
            yes = take_answer(fossil_key_read() & 0xFF);
            decided = true;
        }
        if (decided)
            return yes;
        wait_input(-1);
    }
}
