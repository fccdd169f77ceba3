// The signals the driver takes (platform/driver/signals.h): flags, the pipe that wakes
// a wait, what the BBS left ignored, and the handlers given back. Each case runs in a
// child of its own, whose signals it may change as it likes.
#include "platform/driver/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Runs `body` in a child; its exit code (0 when every check in it held, else the
// number of the one that did not), -1 when it did not exit by itself.
int in_child(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

sighandler_t handler_of(int sig)
{
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

// Whether the wake pipe the signals watch has something to say.
bool wake_ready(Signals& s)
{
    PollSet set;
    set.clear(-1);
    s.watch(set);
    return set.fds.size() == 1 && poll(set.fds.data(), 1, 0) == 1;
}

TEST(Signals, TheBbssSignalsAreFlagsAndWakeAWaitAsleep)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(in_child([sig] {
                      Signals s;
                      if (Signals::arrived() || Signals::hangup() || wake_ready(s))
                          return 1;
                      raise(sig);
                      if (!Signals::arrived() || !Signals::hangup() || Signals::hangups() != 1 || Signals::interrupt())
                          return 2;
                      if (!wake_ready(s))
                          return 3;
                      s.ready(0, POLLIN, 0);
                      if (wake_ready(s))
                          return 4;  // drained
                      Signals::clear_arrived();
                      raise(sig);
                      return Signals::arrived() && Signals::hangups() == 2 ? 0 : 5;
                  }),
                  0);
    }
}

TEST(Signals, CtrlCIsAnInterruptUntilItIsTaken)
{
    EXPECT_EQ(in_child([] {
                  Signals s;
                  raise(SIGINT);
                  if (!Signals::interrupt() || Signals::hangup() || !Signals::arrived())
                      return 1;
                  Signals::clear_interrupt();
                  return Signals::interrupt() ? 2 : 0;
              }),
              0);
}

TEST(Signals, WhatTheBbsLeftIgnoredStaysIgnoredButTermIsAlwaysTaken)
{
    EXPECT_EQ(in_child([] {
                  signal(SIGHUP, SIG_IGN);
                  signal(SIGINT, SIG_IGN);
                  signal(SIGTERM, SIG_IGN);
                  Signals s;
                  if (handler_of(SIGHUP) != SIG_IGN || handler_of(SIGINT) != SIG_IGN)
                      return 1;
                  if (handler_of(SIGTERM) == SIG_IGN || handler_of(SIGTERM) == SIG_DFL)
                      return 2;
                  return handler_of(SIGPIPE) == SIG_IGN ? 0 : 3;
              }),
              0);
}

TEST(Signals, TheLastAliveGivesTheSignalsBackAsTheyWere)
{
    EXPECT_EQ(in_child([] {
                  {
                      Signals first;
                      {
                          Signals second;  // as a test makes the next driver before the last has gone
                      }
                      if (handler_of(SIGTERM) == SIG_DFL || handler_of(SIGPIPE) != SIG_IGN)
                          return 1;
                      raise(SIGTERM);
                  }
                  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE})
                      if (handler_of(sig) != SIG_DFL)
                          return 2;
                  Signals again;
                  return Signals::hangup() || Signals::hangups() != 0 ? 3 : 0;  // the flags start clear
              }),
              0);
}

}  // namespace
