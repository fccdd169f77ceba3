#include "platform/attach/attach.h"
#include "platform/real_driver.h"
#include "session/startup.h"

int main(int argc, char** argv)
{
    // The sysop's side of a console served on a socket: no session of its own, and
    // nothing of its command line is the session's.
    if (attach_requested(argc, argv))
        return attach_main(argc, argv);
    RealDriver real;
    install_driver(&real);
    return korvelin_main(argc, argv);
}
