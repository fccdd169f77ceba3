// The RFC 2217 line against a small server written here (every part of the protocol
// the line speaks, and the ways servers differ), and against Debian's ser2net serving
// a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/line_peers.h"
#include "platform/lines/lines.h"
#include "platform/real_driver.h"
#include "platform/telnet.h"
#include "seam/exit_codes.h"
#include "serial/fossil.h"
#include "tncsim_process.h"

namespace {

using namespace telnet;
using peers::ScopedEnv;

// The server's end of one connection: what the driver sent, decoded.
struct Server {
    Fd fd;
    Decoder decoder;
    std::vector<Event> events;  // negotiations and subnegotiations, in order
    std::string data;           // the data bytes, 0xFF undoubled
    std::string raw;            // every byte as it came

    void read_for(int ms)
    {
        std::string got = peers::drain(fd.get(), ms);
        raw += got;
        std::vector<Event> out;
        decoder.feed(got, out);
        for (Event& e : out) {
            if (e.kind == EventKind::data)
                data += e.bytes;
            else
                events.push_back(std::move(e));
        }
    }
    void send(std::string_view bytes) { peers::write_all(fd.get(), bytes); }

    bool negotiated(uint8_t command, uint8_t option) const
    {
        for (const Event& e : events)
            if (e.kind == EventKind::negotiation && e.command == command && e.option == option)
                return true;
        return false;
    }
    // The values of every COM-PORT subnegotiation with this code, in order.
    std::vector<std::string> com_port(uint8_t code) const
    {
        std::vector<std::string> values;
        for (const Event& e : events)
            if (e.kind == EventKind::subnegotiation && e.option == OPT_COM_PORT && !e.bytes.empty() &&
                static_cast<uint8_t>(e.bytes[0]) == code)
                values.push_back(e.bytes.substr(1));
        return values;
    }
};

std::string negotiation(uint8_t command, uint8_t option)
{
    std::string s;
    append_negotiation(s, command, option);
    return s;
}

std::string modem_state(uint8_t state)
{
    std::string s;
    append_com_port(s, CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET, state);
    return s;
}

std::string every_byte()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    return all;
}

class Rfc2217Line : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = std::make_unique<RealDriver>();
        ASSERT_TRUE(driver->open(0)) << driver->open_error(0);
        server.fd.reset(listener.accept_for());
        ASSERT_TRUE(server.fd);
    }

    // The server takes what the driver offers and answers as ser2net does, with an
    // offer of its own of two options the line must refuse.
    void agree()
    {
        server.send(negotiation(DO, OPT_COM_PORT) + negotiation(DO, OPT_BINARY) + negotiation(WILL, OPT_BINARY) +
                    negotiation(WILL, OPT_ECHO) + negotiation(DO, OPT_SUPPRESS_GO_AHEAD));
        settle();
    }

    // Lets the driver read what the server sent and answer it.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            driver->wait_input(10);
        server.read_for(50);
    }

    std::string receive_all(std::size_t want) { return peers::receive_all(*driver, want); }

    peers::DriverEnv env;
    peers::Listener listener;
    ScopedEnv com1{"FOSSIL_COM1", "rfc2217://127.0.0.1:" + std::to_string(listener.port)};
    std::unique_ptr<RealDriver> driver;
    Server server;
};

TEST_F(Rfc2217Line, NegotiatesTheComPortAndBinaryAndRefusesTheRest)
{
    // Sent at once, without waiting for the server.
    server.read_for(100);
    EXPECT_TRUE(server.negotiated(WILL, OPT_COM_PORT));
    EXPECT_TRUE(server.negotiated(WILL, OPT_BINARY));
    EXPECT_TRUE(server.negotiated(DO, OPT_BINARY));
    EXPECT_TRUE(server.com_port(CPO_SET_MODEMSTATE_MASK).empty());  // not before the server takes it

    server.events.clear();
    agree();
    EXPECT_TRUE(server.negotiated(DONT, OPT_ECHO));
    EXPECT_TRUE(server.negotiated(WONT, OPT_SUPPRESS_GO_AHEAD));
    // Agreed options are not answered again: no negotiation loop.
    EXPECT_FALSE(server.negotiated(WILL, OPT_COM_PORT));
    EXPECT_FALSE(server.negotiated(DO, OPT_BINARY));
    // Right after: the modem-state mask with CD and its delta, DTR and RTS raised.
    ASSERT_EQ(server.com_port(CPO_SET_MODEMSTATE_MASK).size(), 1u);
    uint8_t mask = static_cast<uint8_t>(server.com_port(CPO_SET_MODEMSTATE_MASK)[0][0]);
    EXPECT_EQ(mask & (MODEM_CD | MODEM_DELTA_CD), MODEM_CD | MODEM_DELTA_CD);
    std::vector<std::string> controls = server.com_port(CPO_SET_CONTROL);
    EXPECT_NE(std::find(controls.begin(), controls.end(), std::string(1, static_cast<char>(CONTROL_DTR_ON))),
              controls.end());
    EXPECT_NE(std::find(controls.begin(), controls.end(), std::string(1, static_cast<char>(CONTROL_RTS_ON))),
              controls.end());

    // The same offers again change nothing and get no answer.
    server.events.clear();
    server.send(negotiation(DO, OPT_COM_PORT) + negotiation(WILL, OPT_BINARY));
    settle();
    EXPECT_TRUE(server.events.empty());
}

TEST_F(Rfc2217Line, CarrierIsLowUntilTheServerSaysAndThenFollowsIt)
{
    agree();
    EXPECT_EQ(driver->status(0) & FOSSIL_DCD, 0);
    const struct {
        uint8_t state;
        bool carrier;
    } steps[] = {
        {MODEM_CD | MODEM_DSR | MODEM_CTS, true},
        {MODEM_DELTA_CD | MODEM_DSR, false},  // a CD drop, reported with its delta
        {MODEM_CD | MODEM_DELTA_CD, true},
        {0, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.state));
        server.send(modem_state(s.state));
        settle();
        EXPECT_EQ((driver->status(0) & FOSSIL_DCD) != 0, s.carrier);
    }
}

TEST_F(Rfc2217Line, EveryByteValueBothWaysWithTheEscapesSplitAcrossReads)
{
    agree();
    std::string all = every_byte();
    for (char c : all)
        driver->send(0, static_cast<uint8_t>(c));
    driver->flush(0);
    EXPECT_NE(driver->status(0) & FOSSIL_TX_EMPTY, 0);
    server.read_for(100);
    EXPECT_EQ(server.data, all);
    EXPECT_NE(server.raw.find("\xfe\xff\xff", 0, 3), std::string::npos) << "0xFF is doubled";

    server.send(encode_data(all));
    EXPECT_EQ(receive_all(all.size()), all);

    // A doubled 0xFF, and a modem-state report, each cut in two between reads.
    server.send("a\xff");
    settle();
    server.send("\xff"
                "b");
    std::string report = modem_state(MODEM_CD);
    server.send(report.substr(0, 4));
    settle();
    EXPECT_EQ(driver->status(0) & FOSSIL_DCD, 0);
    server.send(report.substr(4) + "c");
    EXPECT_EQ(receive_all(4), "a\xff"
                              "bc");
    EXPECT_NE(driver->status(0) & FOSSIL_DCD, 0);
    EXPECT_EQ(driver->peek(0), -1);
}

TEST_F(Rfc2217Line, SetLinePurgesAndFlowControlGoToTheServer)
{
    driver->set_line(0, 0x83);  // before the server has taken the option: kept for it
    agree();
    ASSERT_EQ(server.com_port(CPO_SET_BAUDRATE).size(), 1u);
    EXPECT_EQ(server.com_port(CPO_SET_BAUDRATE)[0], be32(1200));
    server.events.clear();

    const struct {
        uint8_t code;
        uint32_t speed;
    } speeds[] = {{0x43, 300}, {0xA3, 2400}, {0xC3, 4800}, {0xE3, 9600}};
    for (const auto& s : speeds) {
        driver->set_line(0, s.code);
        server.read_for(50);
        EXPECT_EQ(server.com_port(CPO_SET_BAUDRATE).back(), be32(s.speed));
        EXPECT_EQ(server.com_port(CPO_SET_DATASIZE).back(), "\x08");
        EXPECT_EQ(server.com_port(CPO_SET_PARITY).back(), std::string(1, static_cast<char>(PARITY_NONE)));
        EXPECT_EQ(server.com_port(CPO_SET_STOPSIZE).back(), std::string(1, static_cast<char>(STOPSIZE_1)));
    }
    // 9600 bit/s is 00 00 25 80; a speed with 0xFF in it would be doubled by the codec.

    server.events.clear();
    driver->purge_input(0);
    driver->purge_output(0);
    driver->flow_control(0, FLOW_CTS_RTS);
    driver->flow_control(0, 0);
    server.read_for(50);
    std::vector<std::string> purges = server.com_port(CPO_PURGE_DATA);
    ASSERT_EQ(purges.size(), 2u);
    EXPECT_EQ(purges[0], std::string(1, static_cast<char>(PURGE_RX)));
    EXPECT_EQ(purges[1], std::string(1, static_cast<char>(PURGE_TX)));
    std::vector<std::string> controls = server.com_port(CPO_SET_CONTROL);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0], std::string(1, static_cast<char>(CONTROL_FLOW_HARDWARE)));
    EXPECT_EQ(controls[1], std::string(1, static_cast<char>(CONTROL_FLOW_NONE)));
}

// The line events that come while the driver waits, until one of `kind` or `ms` pass.
bool line_event_within(RealDriver& d, LineEventKind kind, int ms)
{
    const long long end = peers::now_ms() + ms;
    while (peers::now_ms() < end) {
        LineEvent e;
        if (!d.line_event(e)) {
            d.wait_input(20);
            continue;
        }
        if (e.kind == kind)
            return true;
    }
    return false;
}

// A server that goes and comes back gets the line as it was: the options offered
// again and, once it takes the COM port option, the carrier mask, DTR and RTS, the
// speed set before and the hardware flow control.
TEST_F(Rfc2217Line, AServerThatComesBackGetsTheLineAsItWas)
{
    agree();
    driver->set_line(0, 0xA3);
    driver->flow_control(0, 0x0F);
    settle();
    server.fd.reset();
    ASSERT_TRUE(line_event_within(*driver, LineEventKind::lost, 2000));

    Server again;
    for (long long end = peers::now_ms() + 3000; !again.fd && peers::now_ms() < end;) {
        driver->wait_input(20);
        again.fd.reset(listener.accept_for(0));
    }
    ASSERT_TRUE(again.fd) << "not connected again";
    for (int i = 0; i < 5; ++i)
        driver->wait_input(10);
    again.read_for(50);
    EXPECT_TRUE(again.negotiated(WILL, OPT_COM_PORT));
    EXPECT_TRUE(again.negotiated(WILL, OPT_BINARY));
    EXPECT_TRUE(again.com_port(CPO_SET_BAUDRATE).empty()) << "before the option is taken";
    again.send(negotiation(DO, OPT_COM_PORT) + negotiation(DO, OPT_BINARY) + negotiation(WILL, OPT_BINARY));
    for (int i = 0; i < 5; ++i)
        driver->wait_input(10);
    again.read_for(50);
    EXPECT_EQ(again.com_port(CPO_SET_MODEMSTATE_MASK), std::vector<std::string>{"\x88"});
    EXPECT_EQ(again.com_port(CPO_SET_BAUDRATE), std::vector<std::string>{be32(2400)});
    const std::vector<std::string> controls = again.com_port(CPO_SET_CONTROL);
    auto has = [&](uint8_t value) {
        return std::find(controls.begin(), controls.end(), std::string(1, static_cast<char>(value))) != controls.end();
    };
    EXPECT_TRUE(has(CONTROL_DTR_ON));
    EXPECT_TRUE(has(CONTROL_RTS_ON));
    EXPECT_TRUE(has(CONTROL_FLOW_HARDWARE));

    // The line goes on: bytes both ways, and the far end held by XON/XOFF as before.
    driver->send(0, 'a');
    driver->flush(0);
    again.read_for(50);
    EXPECT_EQ(again.data, "a");
    again.send("b");
    EXPECT_EQ(receive_all(1), "b");
    EXPECT_TRUE(line_event_within(*driver, LineEventKind::back, 4000));
}

// The server's serial port sends at the line's speed, far slower than the socket takes
// the bytes: a flush, and the status word's "transmitter empty", wait until every byte
// has had its ten bits' time at the speed set (9600 bit/s before any), whatever the
// socket took. Lower bounds only: a loaded machine may take longer.
TEST_F(Rfc2217Line, FlushAndTransmitterEmptyWaitForTheLineTime)
{
    using Clock = std::chrono::steady_clock;
    agree();
    const struct {
        int code;  // -1: the line never set
        long speed;
        long bytes;
    } cases[] = {{-1, 9600, 200}, {0x83, 1200, 30}, {0xA3, 2400, 60}, {0xE3, 9600, 200}};
    std::string sent;
    for (const auto& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.speed) + " bit/s");
        if (c.code >= 0)
            driver->set_line(0, static_cast<uint8_t>(c.code));
        const auto line_time = std::chrono::microseconds(c.bytes * 10 * 1000000 / c.speed);
        auto send_all = [&] {
            for (long i = 0; i < c.bytes; ++i) {
                auto byte = static_cast<char>('a' + i % 26);
                driver->send(0, static_cast<uint8_t>(byte));
                sent.push_back(byte);
            }
        };

        Clock::time_point start = Clock::now();
        send_all();
        driver->flush(0);
        EXPECT_GE(Clock::now() - start, line_time) << "the flush came back before the bytes' time was up";
        EXPECT_NE(driver->status(0) & FOSSIL_TX_EMPTY, 0);

        start = Clock::now();
        send_all();
        Clock::time_point empty_at = start;
        for (;;) {
            empty_at = Clock::now();
            if ((driver->status(0) & FOSSIL_TX_EMPTY) != 0 || empty_at - start > line_time + std::chrono::seconds(5))
                break;
            driver->wait_tx(0);
        }
        EXPECT_NE(driver->status(0) & FOSSIL_TX_EMPTY, 0);
        EXPECT_GE(empty_at - start, line_time) << "transmitter empty before the bytes' time was up";
    }
    server.read_for(100);
    EXPECT_EQ(server.data, sent);
}

TEST_F(Rfc2217Line, TheServersFlowControlSuspendHoldsTheTransmitter)
{
    agree();
    std::string suspend;
    append_com_port(suspend, CPO_FLOWCONTROL_SUSPEND + CPO_SERVER_OFFSET, std::string_view());
    server.send(suspend);
    settle();
    for (char c : std::string("wait"))
        driver->send(0, static_cast<uint8_t>(c));
    driver->wait_tx(0);
    EXPECT_EQ(driver->status(0) & FOSSIL_TX_EMPTY, 0);
    server.read_for(50);
    EXPECT_EQ(server.data, "");
    std::string resume;
    append_com_port(resume, CPO_FLOWCONTROL_RESUME + CPO_SERVER_OFFSET, std::string_view());
    server.send(resume);
    driver->flush(0);
    server.read_for(50);
    EXPECT_EQ(server.data, "wait");
}

// A server that asks for an option over and over and never reads the answers: what it
// is owed is kept up to a bound, and past it the line has gone, with the reason.
TEST(Rfc2217Backend, AServerThatAsksWithoutReadingIsGivenUp)
{
    Fd ours;
    Fd server;
    ASSERT_TRUE(make_socket_pair(ours, server, SOCK_STREAM | SOCK_NONBLOCK));
    std::unique_ptr<LineBackend> line = rfc2217_line_on_socket(ours.release());
    std::string asks;
    for (int i = 0; i < 1024; ++i)
        append_negotiation(asks, DO, 5);
    Io r = Io::ok;
    std::string data;
    // Each round the server asks 3 KB more; within a few hundred the answers it has not
    // read fill the socket and then the bound.
    for (int round = 0; round < 1000 && r != Io::gone; ++round) {
        ASSERT_EQ(::send(server.get(), asks.data(), asks.size(), MSG_NOSIGNAL), static_cast<ssize_t>(asks.size()));
        do
            r = line->read(data, 4096);
        while (r == Io::ok);
    }
    EXPECT_EQ(r, Io::gone);
    EXPECT_EQ(line->gone_reason, "the server does not read what it is sent");
    EXPECT_EQ(data, "");
}

TEST_F(Rfc2217Line, AServerRefusingTheOptionIsAPlainConnection)
{
    server.send(negotiation(DONT, OPT_COM_PORT));
    settle();
    EXPECT_NE(driver->status(0) & FOSSIL_DCD, 0);
    driver->set_line(0, 0xE3);
    server.events.clear();
    server.read_for(50);
    EXPECT_TRUE(server.com_port(CPO_SET_BAUDRATE).empty());
}

void hangup_for_test()
{
    std::fputs("hang-up handler ran\n", stderr);
    end_program(EXIT_HANGUP);
}

TEST(Rfc2217Watchdog, TheServersCarrierDropRunsTheHandler)
{
    peers::DriverEnv env;
    EXPECT_EXIT(
        {
            peers::Listener listener;
            ScopedEnv com1("FOSSIL_COM1", "rfc2217://127.0.0.1:" + std::to_string(listener.port));
            RealDriver d;
            install_driver(&d);
            d.hangup_handler = hangup_for_test;
            if (!d.open(0))
                std::exit(10);
            Server server;
            server.fd.reset(listener.accept_for());
            d.watchdog(0, true);
            // Until the server has said where the carrier stands, the watchdog waits.
            d.wait_input(300);
            server.send(negotiation(DO, OPT_COM_PORT) + modem_state(MODEM_CD));
            d.wait_input(300);
            d.wait_input(300);
            if ((d.status(0) & FOSSIL_DCD) == 0)
                std::exit(12);
            std::fputs("carrier up\n", stderr);
            server.send(modem_state(MODEM_DELTA_CD));
            for (int i = 0; i < 30; ++i)
                d.wait_input(100);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "carrier up\nhang-up handler ran");
}

// ---- ser2net ----

bool have_ser2net()
{
    return access("/usr/sbin/ser2net", X_OK) == 0 || access("/usr/bin/ser2net", X_OK) == 0;
}

// ser2net in the foreground serving a pseudo-terminal, stopped when done.
class Ser2net {
public:
    Ser2net(const std::string& dir, const std::string& device, uint16_t port)
    {
        std::string config = dir + "/ser2net.yaml";
        std::ofstream(config) << "%YAML 1.1\n---\n"
                              << "connection: &tnc\n"
                              << "  accepter: telnet(rfc2217),tcp,localhost," << port << "\n"
                              << "  connector: serialdev," << device << ",9600n81,local\n";
        std::string log = dir + "/ser2net.log";
        pid_ = fork();
        if (pid_ == 0) {
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            const char* ser2net = access("/usr/sbin/ser2net", X_OK) == 0 ? "/usr/sbin/ser2net" : "/usr/bin/ser2net";
            execl(ser2net, "ser2net", "-n", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Ser2net()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

private:
    pid_t pid_ = -1;
};

// A driver with COM1 open through ser2net, which takes a moment to listen; the last
// try's driver when it never does.
std::unique_ptr<RealDriver> open_through_ser2net()
{
    std::unique_ptr<RealDriver> d;
    for (long long end = peers::now_ms() + 5000;;) {
        d.reset();
        d = std::make_unique<RealDriver>();
        if (d->open(0) || peers::now_ms() > end)
            return d;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(Rfc2217Ser2net, BytesBothWaysCarrierAndSpeedThroughSer2net)
{
    if (!have_ser2net())
        GTEST_SKIP() << "ser2net is not installed";
    peers::DriverEnv env;
    peers::Pty pty;
    uint16_t port = peers::unused_port();
    Ser2net ser2net(env.dir.path, pty.path, port);
    ScopedEnv com1("FOSSIL_COM1", "rfc2217://localhost:" + std::to_string(port));
    std::unique_ptr<RealDriver> d = open_through_ser2net();
    ASSERT_TRUE(d->open(0)) << d->open_error(0);

    // The modem state that answers the mask: a pseudo-terminal has no CD.
    for (int i = 0; i < 10; ++i)
        d->wait_input(20);
    EXPECT_EQ(d->status(0) & FOSSIL_DCD, 0);

    d->set_line(0, 0x83);
    long long end = peers::now_ms() + 3000;
    termios t{};
    while (peers::now_ms() < end) {
        d->wait_input(20);
        tcgetattr(pty.slave, &t);
        if (cfgetospeed(&t) == B1200)
            break;
    }
    EXPECT_EQ(cfgetospeed(&t), B1200);

    std::string all = every_byte();
    for (char c : all)
        d->send(0, static_cast<uint8_t>(c));
    d->flush(0);
    std::string at_device;
    end = peers::now_ms() + 3000;
    while (at_device.size() < all.size() && peers::now_ms() < end) {
        d->wait_input(10);
        at_device += peers::drain(pty.master, 0);
    }
    EXPECT_EQ(at_device, all);

    peers::write_all(pty.master, all);
    std::string got;
    end = peers::now_ms() + 3000;
    while (got.size() < all.size() && peers::now_ms() < end) {
        int b = d->receive(0);
        if (b < 0)
            d->wait_input(20);
        else
            got.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(got, all);

    // Purges go and nothing waits on an answer.
    d->purge_input(0);
    d->purge_output(0);
    d->flow_control(0, 0x0F);
    d->send(0, 'z');
    d->flush(0);
    EXPECT_EQ(peers::read_for(pty.master, 1), "z");
}

// ser2net killed and started again: the line is connected again, the device gets the
// speed set before, and bytes go both ways once more.
TEST(Rfc2217Ser2net, Ser2netKilledAndStartedAgain)
{
    if (!have_ser2net())
        GTEST_SKIP() << "ser2net is not installed";
    peers::DriverEnv env;
    peers::Pty pty;
    uint16_t port = peers::unused_port();
    auto ser2net = std::make_unique<Ser2net>(env.dir.path, pty.path, port);
    ScopedEnv com1("FOSSIL_COM1", "rfc2217://localhost:" + std::to_string(port));
    std::unique_ptr<RealDriver> d = open_through_ser2net();
    ASSERT_TRUE(d->open(0)) << d->open_error(0);
    d->set_line(0, 0x83);
    auto speed_reaches = [&](speed_t want) {
        termios t{};
        for (long long end = peers::now_ms() + 4000; peers::now_ms() < end;) {
            d->wait_input(20);
            tcgetattr(pty.slave, &t);
            if (cfgetospeed(&t) == want)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(speed_reaches(B1200));

    ser2net.reset();  // SIGTERM: it closes its connections and goes
    ASSERT_TRUE(line_event_within(*d, LineEventKind::lost, 3000));
    // Put back as ser2net's configuration has it, so that the speed seen next is ours.
    termios t{};
    tcgetattr(pty.slave, &t);
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    tcsetattr(pty.slave, TCSANOW, &t);
    ser2net = std::make_unique<Ser2net>(env.dir.path, pty.path, port);
    ASSERT_TRUE(line_event_within(*d, LineEventKind::back, 12000));
    EXPECT_TRUE(speed_reaches(B1200));

    d->send(0, 'k');
    d->flush(0);
    EXPECT_EQ(peers::read_for(pty.master, 1), "k");
    peers::write_all(pty.master, "m");
    EXPECT_EQ(peers::receive_all(*d, 1), "m");
}

}  // namespace

namespace {

// Sends a command to the TNC and reads its answer until `until` shows up.
std::string command(RealDriver& d, int port, const std::string& text, const std::string& until)
{
    for (char c : text)
        d.send(port, static_cast<uint8_t>(c));
    d.flush(port);
    std::string got;
    long long end = peers::now_ms() + 5000;
    while (got.find(until) == std::string::npos && peers::now_ms() < end) {
        int b = d.receive(port);
        if (b < 0)
            d.wait_input(20);
        else
            got.push_back(static_cast<char>(b));
    }
    return got;
}

TEST(Rfc2217Tncsim, CarrierFollowsTheEmulatedTncsLinkByModemStateAndByText)
{
    peers::DriverEnv env;
    // The project's TNC emulator, serving on a port it picks.
    TncsimProcess tnc({"--deterministic", "--link-ms", "20", "--no-pace"});
    ASSERT_NE(tnc.port(), 0);
    std::string where = "rfc2217://127.0.0.1:" + std::to_string(tnc.port());
    for (const char* option : {"", "?dcd=text"}) {
        SCOPED_TRACE(option);
        ScopedEnv com2("FOSSIL_COM2", where + option);
        RealDriver d;
        ASSERT_TRUE(d.open(1)) << d.open_error(1);
        EXPECT_NE(command(d, 1, "\r", "cmd:").find("cmd:"), std::string::npos);
        EXPECT_EQ(d.status(1) & FOSSIL_DCD, 0);
        EXPECT_NE(command(d, 1, "c N0BBS\r", "N0BBS> ").find("*** CONNECTED to N0BBS"), std::string::npos);
        EXPECT_NE(d.status(1) & FOSSIL_DCD, 0);
        EXPECT_NE(command(d, 1, "B\r", "cmd:").find("*** DISCONNECTED"), std::string::npos);
        EXPECT_EQ(d.status(1) & FOSSIL_DCD, 0);
    }
}

}  // namespace
