#include "platform/real_driver.h"
#include "session/startup.h"

int main(int argc, char** argv)
{
    RealDriver real;
    install_driver(&real);
    return korvelin_main(argc, argv);
}
