#include "console/command_screen.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "console/console.h"
#include "console/start_screen.h"
#include "seam/driver.h"
#include "session/session.h"

namespace {

// The whole screen, two bytes a cell; the block is a little larger than the 4000 used.
constexpr std::size_t SAVE_BLOCK = 5000;

// The one saved screen: taken by save_screen and given back by restore_screen around
// the command list, within one pass of the relay loop. Saves do not nest.
struct SavedScreen {
    std::unique_ptr<uint8_t[]> cells;
    int16_t cursor_x = 1;
    int16_t cursor_y = 1;
};
SavedScreen saved;

// A key dismisses the box whole: an extended key's scan code goes with its 0 and
// never reaches the TNC.
void drop_key()
{
    if (read_key() == 0)
        read_key();
}

const char* shell_program()
{
    // A DOS sysop's shell is COMSPEC; on this system it is normally unset and the
    // sysop's own login shell is what "!" is wanted for.
    for (const char* variable : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "/bin/sh";
}

}  // namespace

void save_screen()
{
    // Without the block the box is still shown; the text window is cleared after it.
    saved.cells.reset(new (std::nothrow) uint8_t[SAVE_BLOCK]());
    if (saved.cells)
        save_region(1, 1, SCREEN_COLS, SCREEN_ROWS, saved.cells.get());
    saved.cursor_x = static_cast<int16_t>(where_x());
    saved.cursor_y = static_cast<int16_t>(where_y());
}

void restore_screen()
{
    if (saved.cells)
        restore_region(1, 1, SCREEN_COLS, SCREEN_ROWS, saved.cells.get());
    goto_xy(saved.cursor_x, saved.cursor_y);
    saved.cells.reset();
}

void show_command_list()
{
    set_window(20, 5, 60, 15);
    set_text_background(CYAN);
    set_text_color(BLUE);
    clear_window();
    console_printf("\n          LOCAL MODE COMMANDS:\n\n");
    console_printf("     <ESC> for this screen\n");
    console_printf("     CTRL B to toggle capture buffer\n");
    console_printf("     CTRL F to SEND an ASCII file\n");
    console_printf("     CTRL R to READ an ASCII file\n");
    console_printf("     CTRL D or CTRL K to exit KORVELIN\n");
    console_printf("     Press \"!\" to SHELL to DOS\n");
    console_printf("     Press a key to continue...");
    drop_key();
    set_text_background(BLACK);
    set_text_color(YELLOW);
    set_window(1, 2, 80, 24);
    clear_window();
}

void dos_shell()
{
    // A shell that could not reach the sysop would run unseen: they are told why, and
    // the screen stays as it is.
    if (const std::string why = dos_why_no_shell(); !why.empty()) {
        console_printf("\n%s\n", why.c_str());
        return;
    }
    clear_window();
    // What the shell returns is not looked at; one that cannot be started shows nothing.
    dos_run_shell(shell_program());
    session.returning_from_shell = 1;
    draw_start_screen();
    session.returning_from_shell = 0;
    clear_window();
}
