#include "transfer/ascii_send.h"

#include <cstdint>

#include "console/console.h"
#include "relay/relay_loop.h"
#include "seam/ascii.h"
#include "seam/driver.h"
#include "serial/fossil.h"
#include "serial/tnc_output.h"
#include "session/session.h"
#include "transfer/file_prompt.h"

namespace {

// The file goes to the TNC as though it were typed: each line end (LF, or CR LF) as
// the one carriage return that Enter gives. A TNC sends a packet on a carriage return,
// and a far station acts on the lines it gets; a bare line feed is no line end to
// either, and a TNC-2 gathered the lines into full packets.

// Every key typed during the send is taken as it comes: ESC stops the send, Ctrl-C
// goes to the TNC (behind the character on its way), and any other key is dropped,
// an extended key whole. A key left waiting would hide those behind it until the
// whole file had gone. True for ESC; the keys after it are the relay's.
bool stop_key(int16_t port)
{
    while (fossil_key_peek() >= 0) {
        const int key = fossil_key_read() & 0xFF;
        if (key == ESC)
            return true;
        if (key == CTRL_C)
            fossil_send(port, CTRL_C);
    }
    return false;
}

// What the TNC sent is thrown away: its echo and messages during the send are not shown.
void drop_tnc_input(int16_t port)
{
    if (fossil_peek(port) != -1)
        fossil_receive(port);
    fossil_purge_input(port);
}

// Waits until the character just handed over has left the driver. While the TNC holds
// XOFF that lasts until its XON, and a TNC that never sends one would hold the send for
// good, so the keyboard is watched meanwhile. What the TNC says during a long hold is
// thrown away as it comes, as it would be before the next character: a full input
// buffer must not keep the XON from being read. False when the sysop pressed ESC.
bool drain_or_escape(int16_t port)
{
    for (;;) {
        if (stop_key(port))
            return false;
        if ((fossil_status(port) & FOSSIL_TX_EMPTY) != 0)
            return true;
        if (fossil_peek(port) != -1)
            fossil_purge_input(port);
        fossil_wait_tx(port);
    }
}

}  // namespace

void send_ascii_file()
{
    const int16_t port = session.tnc_port;
    if (!tnc_connected()) {
        console_printf(" *** NOT CONNECTED! ***");
        tnc_send_cr();
        return;
    }

    char name[FILE_NAME_BUFFER];
    TextFile file;
    if (!open_typed_file("\nEnter filename to transmit: ", "[File send cancelled]", name, file))
        return;

    set_text_color(WHITE);
    console_printf("FOUND [%s]\n", name);
    const int32_t file_size = file.size();
    console_printf("Sending \"%s\" with XON/XOFF active (%ld bytes).\n", name, static_cast<long>(file_size));
    set_text_color(CYAN);

    // The driver stops sending between the TNC's XOFF and its XON.
    fossil_flow_control(port, FLOW_XON_XOFF_TX);
    int32_t sent_count = 0;
    bool stopped = false;
    for (;;) {
        int c = file.get();
        if (c < 0)
            break;  // the end, a Ctrl-Z or a read error
        // The counts are of the file's bytes, so that a whole file ends at nothing
        // remaining: a line end counts the CR LF or the LF it is in the file.
        sent_count = file.consumed();
        drop_tnc_input(port);
        fossil_send(port, static_cast<uint8_t>(c == LF ? CR : c));
        // One character on its way at a time: the next is read only once this one has gone.
        stopped = !drain_or_escape(port);
        console_printf("Sent: %ld  Remaining: %ld  (ESC to stop) \r", static_cast<long>(sent_count),
                       static_cast<long>(file_size - sent_count));
        if (stopped || !tnc_connected())
            break;
    }

    // Flow control off again; a character still held by the TNC's XOFF is then sent.
    fossil_flow_control(port, 0);
    set_text_color(WHITE);
    if (stopped)
        console_printf("\n[Operator ABORT]\n");
    else if (tnc_connected())
        console_printf("\rFILE-SEND COMPLETE.  Press ENTER to continue.\n");
    else
        console_printf("\nTIMEOUT ERROR.  ***LINK DISCONNECTED***\n");

    set_text_color(YELLOW);
    fossil_purge_input(port);
    fossil_flush(port);
    file.close();
    fossil_purge_input(port);
    fossil_flush(port);

    if (!tnc_connected())
        tnc_send_cr();
}
