// tncsim as a client meets it: the real binary on a free port, spoken to over a
// socket with the project's Telnet codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tncsim_harness.h"

namespace {

using namespace tncsim_test;
using namespace telnet;

// Runs the real tncsim in each test and works it from two sides: a Client sends bytes and Telnet
// requests over the socket, while command-line options and control commands play the operator and
// the far station. Results are read from the client's stream, the exit status, standard error and
// the record file. A wait on text moves a cursor through the received data, so waits must follow
// the order in which the TNC answers. Modem states and COM-PORT replies are instead counted from
// the start of the connection, which is why tests name them by index.
std::string one(uint8_t b)
{
    return std::string(1, static_cast<char>(b));
}

// Lines of the record that start with one of the given words, in order. Where a
// read ended inside a command line, its data lines are joined again.
std::vector<std::string> record_lines(const std::string& path, const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    std::string text = read_file(path);
    std::size_t pos = 0;
    bool data_open = false;  // the last data line kept did not end in CR
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its newline, as the record can be read while tncsim is still
        // writing it; what is there counts as a line.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        bool wanted = false;
        // The blank after the word keeps "data" from matching "datasize 8"; the second test takes
        // lines that are the bare word, such as "xoff".
        for (const std::string& w : words)
            wanted = wanted || line.compare(0, w.size() + 1, w + " ") == 0 || line == w;
        // A skipped line leaves data_open as it was, so two halves of a command line are joined
        // even across a line of a kind not asked for. A wanted line of another kind ends the
        // joining.
        if (!wanted)
            continue;
        const bool data = line.rfind("data \"", 0) == 0;
        if (data && data_open && !out.empty()) {
            // For example, data "myc" followed by data "all\r" becomes data "mycall\r": the first
            // loses its closing quote, and the second loses the six characters up to and including
            // its opening quote.
            out.back().pop_back();  // the closing quote
            out.back() += line.substr(6);
        } else {
            out.push_back(line);
        }
        // Looks at the joined line, so a command cut into three or more reads still becomes one.
        // The record spells a carriage return as a backslash and an r, hence the three characters
        // compared, quote included.
        data_open = data && !out.back().ends_with("\\r\"");
    }
    return out;
}

TEST(TncsimStart, ListensOnAFreePortAndSaysWhich)
{
    TempDir dir;
    Sim sim(fast_options({"--port-file", dir.file("port")}));
    ASSERT_GT(sim.port(), 0) << sim.stderr_text();
    // The port that the harness found, the line announcing it and the port file must all agree;
    // the file holds the bare number and one newline.
    EXPECT_EQ(sim.listening_line(), "tncsim: listening on 127.0.0.1:" + std::to_string(sim.port()));
    EXPECT_EQ(read_file(dir.file("port")), std::to_string(sim.port()) + "\n");
    Client c(sim.port());
    EXPECT_TRUE(c.wait_for("cmd:"));  // the sign-on, as at power-up
}

// Three exit statuses are told apart: 0 for help, 2 for a command line that is wrongly written,
// and 1 for one that reads well but names a port, address or control path that cannot be used.
TEST(TncsimStart, CommandLineErrorsAndHelp)
{
    std::string out;
    EXPECT_EQ(run_to_end("--help", out), 0);
    EXPECT_NE(out.find("usage: tncsim [options]"), std::string::npos);
    out.clear();
    EXPECT_EQ(run_to_end("--speed 9600", out), 2);
    EXPECT_EQ(out, "tncsim: unknown option '--speed' (see tncsim --help)\n");
    out.clear();
    EXPECT_EQ(run_to_end("--port", out), 2);
    EXPECT_EQ(out, "tncsim: option --port needs a value (see tncsim --help)\n");

    // Holds a port for the rest of the test, so that the second tncsim, told to use the same one,
    // must fail to listen.
    Sim first(fast_options());
    ASSERT_GT(first.port(), 0);
    out.clear();
    EXPECT_EQ(run_to_end("--port " + std::to_string(first.port()), out), 1);
    EXPECT_NE(out.find("tncsim: cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run_to_end("--address 999.1.1.1", out), 1);
    EXPECT_NE(out.find("tncsim: cannot use the address 999.1.1.1"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run_to_end("--control /dev/null", out), 1);
    EXPECT_NE(out.find("is not a FIFO"), std::string::npos) << out;
}

// Installed, the program is korvelin-tnc, and tncsim a link to it: every message,
// the server's own as well as the command line's, begins with the name it was run
// under, as the journal of the service shows it.
TEST(TncsimStart, ItsMessagesBeginWithTheNameItWasRunUnder)
{
    const ScratchDir dir("tncsim-name");
    const std::string installed = dir.file("korvelin-tnc");
    ASSERT_EQ(::symlink(TNCSIM_BINARY, installed.c_str()), 0);
    Sim first(fast_options());
    ASSERT_GT(first.port(), 0);
    std::string out;
    EXPECT_EQ(run_to_end("--port " + std::to_string(first.port()), out, installed), 1);
    EXPECT_EQ(out.rfind("korvelin-tnc: cannot listen on 127.0.0.1:" + std::to_string(first.port()), 0), 0u) << out;
    out.clear();
    EXPECT_EQ(run_to_end("--speed 9600", out, installed), 2);
    EXPECT_EQ(out, "korvelin-tnc: unknown option '--speed' (see korvelin-tnc --help)\n");
}

TEST(TncsimStart, EndsWhenItsControlInputEnds)
{
    Sim sim(fast_options());
    ASSERT_GT(sim.port(), 0);
    // No client is connected and no "quit" is sent: the end of the input alone must bring a normal
    // exit with status 0.
    sim.close_control();
    EXPECT_EQ(sim.wait_exit(WAIT_MS), 0);
}

TEST(TncsimStart, ControlFifo)
{
    TempDir dir;
    const std::string fifo = dir.file("control");
    Sim sim(fast_options({"--control", fifo}), false);
    ASSERT_GT(sim.port(), 0);
    Client c(sim.port());
    c.start_rfc2217();
    ASSERT_TRUE(c.wait_for("cmd:"));
    std::string value;
    // Waits for the state sent at the start before any command is given, so that it is surely
    // entry 0 and the two carrier changes are entries 1 and 2.
    ASSERT_TRUE(c.wait_com_port(CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET, 0, value));
    for (const char* command : {"carrier up\n", "carrier down\n"}) {
        // Each writer opens and closes the FIFO, as "echo ... > FIFO" does.
        std::FILE* f = std::fopen(fifo.c_str(), "w");
        // Opening a FIFO for writing blocks until a reader has it open. Closing it again must not
        // end tncsim, unlike the end of its standard control input: the next command still has to
        // work.
        ASSERT_NE(f, nullptr);
        std::fputs(command, f);
        std::fclose(f);
    }
    ASSERT_TRUE(c.wait_modem_states(3));
    // 0x80 is carrier detect and 0x08 says that it has changed: 0x88 is carrier just come up, 0x08
    // carrier just gone.
    EXPECT_EQ(c.modem_states()[1].state, 0x88);
    EXPECT_EQ(c.modem_states()[2].state, 0x08);
    std::FILE* f = std::fopen(fifo.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("quit\n", f);
    std::fclose(f);
    EXPECT_EQ(sim.wait_exit(WAIT_MS), 0);
}

// The server answers options and never asks the client for anything.
TEST(TncsimTelnet, OptionNegotiation)
{
    Sim sim(fast_options());
    Client c(sim.port());
    // clang-format off
    const struct {
        uint8_t command;
        uint8_t option;
        const char* answer;  // nullptr: no answer
    } cases[] = {
        {WILL, OPT_COM_PORT, "DO 44"},  {WILL, OPT_BINARY, "DO 0"},      {DO, OPT_BINARY, "WILL 0"},
        {WILL, OPT_ECHO, "DONT 1"},     {DO, OPT_SUPPRESS_GO_AHEAD, "WONT 3"},
        {WILL, OPT_COM_PORT, nullptr},  // already agreed: no answer, no loop
        {DO, OPT_BINARY, nullptr},      {DONT, OPT_BINARY, "WONT 0"},    {DONT, OPT_BINARY, nullptr},
        {WONT, OPT_ECHO, nullptr},      {DO, 200, "WONT 200"},
    };
    // clang-format on
    std::vector<std::string> expected;
    // The rows share one connection and their order matters, as each answer depends on what was
    // agreed before. BINARY, for instance, is accepted in row three, so a repeated DO gets
    // silence, the first DONT gets WONT 0 and the second DONT gets silence again.
    for (const auto& k : cases) {
        c.negotiate(k.command, k.option);
        if (k.answer != nullptr)
            expected.push_back(k.answer);
    }
    // A reply to a later request shows that all earlier ones have been answered.
    c.send_com_port(CPO_SIGNATURE, std::string_view{});
    std::string signature;
    ASSERT_TRUE(c.wait_com_port(CPO_SIGNATURE + CPO_SERVER_OFFSET, 0, signature));
    EXPECT_EQ(signature, "tncsim TNC emulator");
    // Compares the whole list, so an answer too many, or a request that the server makes by
    // itself, fails the test as surely as a missing answer.
    EXPECT_EQ(c.negotiations(), expected);
}

TEST(TncsimTelnet, ComPortReplies)
{
    Sim sim(fast_options());
    Client c(sim.port());
    c.negotiate(WILL, OPT_COM_PORT);
    // Rows build on each other: the query with baud rate 0 returns the 1200 set by the row above
    // it, and the flow control request returns the XON/XOFF set just before. The rate ending in
    // 0xFF must be doubled on the wire and come back as four bytes.
    const struct {
        uint8_t code;
        std::string value;
        std::string reply;
    } cases[] = {
        {CPO_SET_BAUDRATE, be32(1200), be32(1200)},
        {CPO_SET_BAUDRATE, be32(0), be32(1200)},                 // a query
        {CPO_SET_BAUDRATE, be32(0x0001C2FF), be32(0x0001C2FF)},  // 0xFF in the value
        {CPO_SET_DATASIZE, one(8), one(8)},
        {CPO_SET_DATASIZE, one(0), one(8)},
        {CPO_SET_PARITY, one(PARITY_NONE), one(PARITY_NONE)},
        {CPO_SET_STOPSIZE, one(STOPSIZE_1), one(STOPSIZE_1)},
        {CPO_SET_CONTROL, one(CONTROL_FLOW_XONXOFF), one(CONTROL_FLOW_XONXOFF)},
        {CPO_SET_CONTROL, one(CONTROL_FLOW_REQUEST), one(CONTROL_FLOW_XONXOFF)},
        {CPO_SET_CONTROL, one(CONTROL_DTR_ON), one(CONTROL_DTR_ON)},
        {CPO_SET_CONTROL, one(CONTROL_RTS_REQUEST), one(CONTROL_RTS_ON)},
        {CPO_SET_LINESTATE_MASK, one(0), one(0)},
        {CPO_PURGE_DATA, one(PURGE_BOTH), one(PURGE_BOTH)},
        {CPO_SET_MODEMSTATE_MASK, one(0xFF), one(0xFF)},
    };
    // Counts the replies taken so far for each reply code. The three baud rate rows thus wait for
    // replies 0, 1 and 2, and a later row cannot be satisfied by an earlier row's reply.
    std::vector<std::size_t> seen(256, 0);
    for (const auto& k : cases) {
        c.send_com_port(k.code, k.value);
        std::string reply;
        const uint8_t code = static_cast<uint8_t>(k.code + CPO_SERVER_OFFSET);
        ASSERT_TRUE(c.wait_com_port(code, seen[code]++, reply)) << com_port_name(k.code);
        EXPECT_EQ(reply, k.reply) << com_port_name(k.code);
    }
    // Right after the mask, the state: no carrier, DSR and CTS up.
    std::string state;
    ASSERT_TRUE(c.wait_com_port(CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET, 0, state));
    // With mask 0xFF every bit is reported, so DSR and CTS show. Under the mask 0x88 used in other
    // tests the same state reads 0x00.
    EXPECT_EQ(state, one(MODEM_DSR | MODEM_CTS));
}

// What KORVELIN does at the start and end of each session, and what it relies on.
TEST(TncsimCommands, TwoCtrlCThenMycallAndTheEcho)
{
    Sim sim(fast_options());
    Client c(sim.port());
    c.start_rfc2217(9600);
    ASSERT_TRUE(c.wait_for("cmd:"));
    // Already in command mode, a Ctrl-C still gives a fresh prompt. Each is waited for separately,
    // so two prompts must come.
    c.send("\x03");
    ASSERT_TRUE(c.wait_for("\r\ncmd:"));
    c.send("\x03");
    ASSERT_TRUE(c.wait_for("\r\ncmd:"));
    // One character per send, as from a keyboard: the echo must still come back unbroken, with the
    // carriage return echoed as CR LF.
    for (char ch : std::string("mycall N0CALL\r"))
        c.send(std::string(1, ch));
    ASSERT_TRUE(c.wait_for("mycall N0CALL\r\nMYCALL was NOCALL\r\ncmd:"));
    c.send("\r");
    ASSERT_TRUE(c.wait_for("\r\ncmd:"));
    // An empty line must give the prompt and nothing else; waiting for the prompt alone would not
    // notice extra text in front of it.
    EXPECT_EQ(c.consumed(), "\r\ncmd:");
    c.send("MY\r");
    ASSERT_TRUE(c.wait_for("MY\r\nMYCALL N0CALL\r\ncmd:"));
    c.send("xyzzy\r");
    ASSERT_TRUE(c.wait_for("xyzzy\r\n?EH\r\ncmd:"));
    // AX.25 station numbers run from 0 to 15, so 99 is refused. The query after it shows that the
    // refused value did not replace the callsign.
    c.send("mycall N0CALL-99\r");
    ASSERT_TRUE(c.wait_for("?bad parameter\r\ncmd:"));
    c.send("mycall\r");
    ASSERT_TRUE(c.wait_for("MYCALL N0CALL\r\ncmd:"));
}

TEST(TncsimLink, ConnectReadAndByeWithCarrierDetect)
{
    Sim sim(fast_options());
    Client c(sim.port());
    c.start_rfc2217();
    ASSERT_TRUE(c.wait_modem_states(1));
    EXPECT_EQ(c.modem_states()[0].state, 0x00);  // mask 0x88: no carrier
    c.send("\x03mycall N0CALL\r");
    ASSERT_TRUE(c.wait_for("MYCALL was NOCALL"));
    c.send("C N0BBS\r");
    ASSERT_TRUE(c.wait_for("*** CONNECTED to N0BBS\r\n"));
    // The cursor stands just behind the message, so taking off the message's length gives the
    // position where it began, comparable with the position noted for the modem state.
    const std::size_t connected_at = c.cursor() - std::string("*** CONNECTED to N0BBS\r\n").size();
    ASSERT_TRUE(c.wait_modem_states(2));
    EXPECT_EQ(c.modem_states()[1].state, MODEM_CD | MODEM_DELTA_CD);
    EXPECT_LE(c.modem_states()[1].at, connected_at);  // the carrier is up before the message
    ASSERT_TRUE(c.wait_for("Hello N0CALL"));
    ASSERT_TRUE(c.wait_for("N0BBS> "));
    c.send("l\r");
    ASSERT_TRUE(c.wait_for("Test message for N0CALL"));
    ASSERT_TRUE(c.wait_for("N0BBS> "));
    c.send("r 3\r");
    ASSERT_TRUE(c.wait_for("If you can read this"));
    ASSERT_TRUE(c.wait_for("N0BBS> "));
    c.send("b\r");
    ASSERT_TRUE(c.wait_for("73 de N0BBS"));
    ASSERT_TRUE(c.wait_for("*** DISCONNECTED\r\ncmd:"));
    ASSERT_TRUE(c.wait_modem_states(3));
    // Three states in all: none at the start, up at the connect, and this drop, caused by the
    // mailbox ending the link after "b".
    EXPECT_EQ(c.modem_states()[2].state, MODEM_DELTA_CD);
}

TEST(TncsimLink, DisconnectFromOurEndDropsCarrier)
{
    Sim sim(fast_options());
    Client c(sim.port());
    c.start_rfc2217();
    c.send("c n0bbs\r");
    ASSERT_TRUE(c.wait_for("N0BBS> "));
    // While converse mode lasts, "d" would go to the station as text; Ctrl-C has to bring the
    // prompt back before it can be a command.
    c.send("\x03");
    ASSERT_TRUE(c.wait_for("\r\ncmd:"));
    c.send("d\r");
    ASSERT_TRUE(c.wait_for("*** DISCONNECTED\r\ncmd:"));
    ASSERT_TRUE(c.wait_modem_states(3));
    EXPECT_EQ(c.modem_states()[1].state, 0x88);
    EXPECT_EQ(c.modem_states()[2].state, 0x08);
}

TEST(TncsimLink, UnknownStationRetriesOutWithoutCarrier)
{
    Sim sim(fast_options());
    Client c(sim.port());
    c.start_rfc2217();
    c.send("c N9XYZ via WIDE1\r");
    ASSERT_TRUE(c.wait_for("*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:"));
    // This was the first wait for text, so it covers everything received since the start. The "
    // to" matters: a bare "CONNECTED" would also be found inside "DISCONNECTED".
    EXPECT_EQ(c.consumed().find("CONNECTED to"), std::string::npos);
    c.send("\r");  // a bounded sync, after which every notification has arrived
    ASSERT_TRUE(c.wait_for("\r\ncmd:"));
    ASSERT_EQ(c.modem_states().size(), 1u);
    EXPECT_EQ(c.modem_states()[0].state, 0x00);
}

// Lines typed ahead reach the mailbox together; with the station's answer times at
// random (no --deterministic) the answers still come in the order of the lines.
TEST(TncsimLink, LinesTypedAheadAreAnsweredInTheirOrder)
{
    Sim sim({"--link-ms", "50", "--air-baud", "0", "--no-pace"});
    Client c(sim.port());
    c.start_rfc2217();
    c.send("c n0bbs\r");
    ASSERT_TRUE(c.wait_for("N0BBS> "));
    c.send("L\rR 1\rR 2\rH\r");
    // What each answer alone holds, in the order of the lines.
    const std::vector<std::string> answers = {"Msg#  To", "Subject: Welcome to N0BBS", "Subject: Net tonight",
                                              "N0BBS commands:"};
    auto all_came = [&] {
        return std::all_of(answers.begin(), answers.end(),
                           [&](const std::string& a) { return c.rest().find(a) != std::string::npos; });
    };
    const int64_t end = clock_ms() + WAIT_MS;
    while (!all_came() && clock_ms() < end && c.read_for(50)) {
    }
    ASSERT_TRUE(all_came()) << c.rest();
    for (std::size_t i = 1; i < answers.size(); ++i)
        EXPECT_LT(c.rest().find(answers[i - 1]), c.rest().find(answers[i]))
            << answers[i - 1] << " after " << answers[i] << " in " << c.rest();
}

TEST(TncsimControl, InjectedEvents)
{
    Sim sim(fast_options());
    Client c(sim.port());
    c.start_rfc2217();
    ASSERT_TRUE(c.wait_for("cmd:"));
    sim.control("incoming n1abc");
    ASSERT_TRUE(c.wait_for("*** CONNECTED to N1ABC\r\n"));
    // The doubled backslashes send the escapes as plain text on the control line, and tncsim turns
    // each into one byte. The line end expected afterwards is added by "remote".
    sim.control("remote Hello \\xff\\x03 there");
    ASSERT_TRUE(c.wait_for("Hello \xff\x03 there\r\n"));
    // Looks at the undecoded stream: 0xFF introduces a Telnet command, so as data it has to be
    // sent twice, which the decoded text no longer shows.
    EXPECT_NE(c.raw().find("Hello \xff\xff\x03"), std::string::npos);  // 0xFF doubled on the wire
    c.send("hi\r");
    ASSERT_TRUE(c.wait_for("hi\r\n"));
    // Moves only the carrier: the link stays, as the later "disconnect" still finds one to end.
    sim.control("carrier down");
    sim.control("carrier up");
    // Unlike "remote", "raw" is waited for without a line end.
    sim.control("raw \\xff\\xfe<raw>");
    ASSERT_TRUE(c.wait_for("\xff\xfe<raw>"));
    sim.control("disconnect");
    ASSERT_TRUE(c.wait_for("*** DISCONNECTED\r\ncmd:"));
    sim.control("monitor N2DEF>CQ: anyone?");
    ASSERT_TRUE(c.wait_for("\r\nN2DEF>CQ: anyone?\r\n"));
    ASSERT_TRUE(c.wait_modem_states(5));
    std::vector<int> states;
    for (const auto& s : c.modem_states())
        states.push_back(s.state);
    // In order: the start, the incoming call, carrier down and up by hand, and the drop at the
    // disconnect.
    EXPECT_EQ(states, (std::vector<int>{0x00, 0x88, 0x08, 0x88, 0x08}));

    // The link has ended by now, so this must be refused. The bad commands come before "hangup"
    // because the closed connection then shows that they have been dealt with and their errors can
    // be read.
    sim.control("remote nobody is there");
    sim.control("frobnicate");
    sim.control("incoming bad!call");
    sim.control("hangup");
    EXPECT_TRUE(c.wait_closed());
    const std::string errors = sim.stderr_text();
    EXPECT_NE(errors.find("tncsim: control: remote nobody is there: no link"), std::string::npos) << errors;
    EXPECT_NE(errors.find("tncsim: control: frobnicate: unknown control command"), std::string::npos) << errors;
    EXPECT_NE(errors.find("tncsim: control: incoming bad!call: not a callsign"), std::string::npos) << errors;
}

TEST(TncsimClients, SecondClientIsRefusedAndTheFirstGoesOn)
{
    Sim sim(fast_options());
    Client first(sim.port());
    ASSERT_TRUE(first.wait_for("cmd:"));
    first.send("my N0CALL\r");
    ASSERT_TRUE(first.wait_for("MYCALL was NOCALL\r\ncmd:"));

    Client second(sim.port());
    ASSERT_TRUE(second.wait_closed());
    // Compares all that the second client received: the refusal and no sign-on.
    EXPECT_EQ(second.data(), "tncsim: busy, another client is using this TNC\r\n");

    first.send("\r");
    ASSERT_TRUE(first.wait_for("\r\ncmd:"));
    first.close();

    // The TNC outlives its client: the next one finds the callsign still set.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The server may not have noticed yet that the first client left and would turn this one
        // away as busy, so the connection is tried up to 50 times. The first success ends the
        // test, and the failure below is reached only when all tries fail.
        Client third(sim.port());
        third.send("my\r");
        if (third.wait_for("MYCALL N0CALL\r\ncmd:", 1000))
            return;
    }
    ADD_FAILURE() << "no client was let in after the first left";
}

TEST(TncsimRecord, BytesSettingsAndCarrierInOrder)
{
    TempDir dir;
    const std::string rec = dir.file("record.txt");
    Sim sim(fast_options({"--record", rec}));
    {
        // The client lives in this inner block so that leaving it closes the connection, which
        // gives the record its last line.
        Client c(sim.port());
        c.negotiate(WILL, OPT_COM_PORT);
        c.send_com_port(CPO_SET_BAUDRATE, be32(1200));
        c.send_com_port(CPO_SET_DATASIZE, uint8_t{8});
        c.send_com_port(CPO_SET_PARITY, uint8_t{PARITY_NONE});
        c.send_com_port(CPO_SET_STOPSIZE, uint8_t{STOPSIZE_1});
        c.send_com_port(CPO_SET_MODEMSTATE_MASK, uint8_t{0x88});
        c.send("\x03\x03mycall N0CALL\r");
        // The waits between the sends keep the record's order fixed and make sure that the TNC has
        // finished one command before the next arrives.
        ASSERT_TRUE(c.wait_for("MYCALL was NOCALL\r\ncmd:"));
        c.send_com_port(CPO_SET_CONTROL, uint8_t{CONTROL_FLOW_XONXOFF});
        c.send("c N0BBS\r");
        ASSERT_TRUE(c.wait_for("N0BBS> "));
        // Six bytes that test the record's escaping: 0xFF, a blank, q, a backslash, a quote and a
        // carriage return. The last three appear in the record as two characters each.
        c.send(std::string("\xff q\\\"\r", 6));
        ASSERT_TRUE(c.wait_for("N0BBS> "));
        c.send_com_port(CPO_PURGE_DATA, uint8_t{PURGE_RX});
        c.send("b\r");
        ASSERT_TRUE(c.wait_for("cmd:"));
        // Sent raw because the normal send would double the 0xFF and make it data; here it must
        // reach the server as a Telnet command that does not exist.
        c.send_raw(std::string("\xff\x10", 2));
        c.send("\r");
        ASSERT_TRUE(c.wait_for("cmd:"));
    }
    // Polls for up to about five seconds until the client's leaving is recorded, so that tncsim is
    // not stopped before it has written that line.
    for (int i = 0; i < 500 && read_file(rec).find("\nclosed ") == std::string::npos; ++i)
        ::usleep(10000);
    sim.close_control();
    ASSERT_EQ(sim.wait_exit(WAIT_MS), 0);
    // Leaves out kinds of line that vary from run to run, such as the client's address, so that
    // the rest can be compared exactly.
    const std::vector<std::string> lines =
        record_lines(rec, {"telnet", "baud", "datasize", "parity", "stopsize", "modemstate-mask", "control", "purge",
                           "data", "carrier", "error", "closed"});
    const std::vector<std::string> expected = {
        "telnet WILL COM-PORT-OPTION",
        "baud 1200",
        "datasize 8",
        "parity none",
        "stopsize 1",
        "modemstate-mask 0x88",
        "data \"\\x03\\x03mycall N0CALL\\r\"",
        "control flow-xonxoff",
        "data \"c N0BBS\\r\"",
        "carrier up",
        "data \"\\xff q\\\\\\\"\\r\"",
        "purge rx",
        "data \"b\\r\"",
        "carrier down",
        "error unknown-command 0x10",
        "data \"\\r\"",
        "closed by the client",
    };
    EXPECT_EQ(lines, expected);
    const std::string text = read_file(rec);
    EXPECT_EQ(text.rfind("# tncsim record", 0), 0u);
    EXPECT_NE(text.find("\nclient 127.0.0.1:"), std::string::npos);
}

// An ASCII send into converse mode: the TNC holds the sender back with XOFF while
// its buffer drains over the air, and lets it go on with XON.
TEST(TncsimFlow, XoffWhenNearlyFullXonWhenDrained)
{
    TempDir dir;
    const std::string rec = dir.file("record.txt");
    Sim sim(fast_options({"--buffer", "64", "--air-baud", "1200", "--record", rec}));
    Client c(sim.port());
    c.start_rfc2217();
    c.send("k\r");
    ASSERT_TRUE(c.wait_for("k\r\n"));
    // Sixty bytes pass the mark of 48 but fit into the buffer of 64, so nothing may be lost
    // although this client keeps sending regardless of XOFF.
    c.send(std::string(60, 'x'));
    ASSERT_TRUE(c.wait_for("\x13"));  // XOFF, once 48 bytes wait, ahead of the echo
    ASSERT_TRUE(c.wait_for("\x11"));  // XON, once no more than 16 wait
    c.send("\x03");
    ASSERT_TRUE(c.wait_for("cmd:"));
    // Starts behind the echo of the "k" command. All 60 characters must be echoed, with the flow
    // control bytes mixed in but replacing none.
    std::string echoed = c.data().substr(c.data().find("k\r\n") + 3);
    EXPECT_EQ(std::count(echoed.begin(), echoed.end(), 'x'), 60);
    // Also proves that nothing was dropped and that there was just one hold and one release: any
    // further line would make the lists differ.
    EXPECT_EQ(record_lines(rec, {"xoff", "xon", "dropped"}), (std::vector<std::string>{"xoff", "xon"}));
}

TEST(TncsimFlow, ClientXoffHoldsTheOutput)
{
    Sim sim(fast_options());
    Client c(sim.port());
    ASSERT_TRUE(c.wait_for("cmd:"));
    // XOFF and the command arrive together. The command is still taken in; only its output waits,
    // and it comes out whole after XON.
    c.send("\x13my\r");
    c.read_for(300);
    EXPECT_EQ(c.rest(), "");  // held: not even the echo
    c.send("\x11");
    ASSERT_TRUE(c.wait_for("my\r\nMYCALL NOCALL\r\ncmd:"));
    c.send("\x03xflow off\r");
    ASSERT_TRUE(c.wait_for("XFLOW was ON\r\ncmd:"));
    // With XFLOW off the byte no longer holds anything: it is echoed and becomes part of the
    // command line, which then makes no sense to the TNC.
    c.send("\x13\r");  // now an ordinary byte
    ASSERT_TRUE(c.wait_for("\x13\r\n?EH\r\ncmd:"));
}

// SET-BAUDRATE paces the output: at 300 bit/s the help text takes many seconds.
// A purge of the server's receive buffer throws the rest away.
TEST(TncsimFlow, BaudRatePacesOutputAndPurgeDropsIt)
{
    Sim sim({"--deterministic", "--link-ms", "20"});
    Client c(sim.port());
    c.start_rfc2217(115200);
    ASSERT_TRUE(c.wait_for("cmd:"));
    c.send_com_port(CPO_SET_BAUDRATE, be32(300));
    c.send("help\r");
    c.drain_for(600);
    // At ten bits a byte, 600 ms allow some 18 bytes; the limit of 60 leaves room for a slow
    // machine yet is far below unpaced output.
    EXPECT_LT(c.rest().size(), 60u) << c.rest();  // 30 bytes a second
    EXPECT_GT(c.rest().size(), 0u);
    // The purge has to come before the rate is raised, or the waiting help text would rush out at
    // the higher speed.
    c.send_com_port(CPO_PURGE_DATA, uint8_t{PURGE_RX});
    c.send_com_port(CPO_SET_BAUDRATE, be32(115200));
    c.send("my\r");
    ASSERT_TRUE(c.wait_for("MYCALL NOCALL\r\ncmd:"));
    EXPECT_EQ(c.consumed().find("Try: C N0BBS"), std::string::npos) << c.consumed();
}

// Garbage of every kind gets a TNC-like answer or is dropped, and the TNC goes on.
TEST(TncsimBadInput, SurvivesAndAnswers)
{
    Sim sim(fast_options());
    Client c(sim.port());
    ASSERT_TRUE(c.wait_for("cmd:"));
    const struct {
        const char* name;
        std::string raw;              // sent as it is, no Telnet encoding
        const char* answer;           // waited for afterwards
        const char* never = nullptr;  // not in what came up to the answer
    } cases[] = {
        {"IAC and a byte that is no command", std::string("\xff\x10", 2) + "\r", "\r\ncmd:"},
        {"stray SE", std::string("\xff\xf0", 2) + "\r", "\r\ncmd:"},
        {"subnegotiation of an unknown option", std::string("\xff\xfa\x63zz\xff\xf0", 7) + "\r", "\r\ncmd:"},
        {"empty COM-PORT subnegotiation", std::string("\xff\xfa\x2c\xff\xf0", 5) + "\r", "\r\ncmd:"},
        {"baud rate of the wrong length", std::string("\xff\xfa\x2c\x01\x00\xff\xf0", 7) + "\r", "\r\ncmd:"},
        {"subnegotiation past the limit, dropped to its end",
         std::string("\xff\xfa\x2c", 3) + std::string(3000, 'x') + "\r" + std::string("\xff\xf0", 2) + "\r",
         "\r\ncmd:", "too long"},
        {"over-long command line", std::string(5000, 'a') + "\r", "?too long\r\ncmd:"},
        {"binary bytes", std::string("\x80\x81\xfe\xff\xff\x01\r", 7), "?EH\r\ncmd:"},
        {"NUL bytes", std::string("\0\0my\r", 5), "?EH\r\ncmd:"},
        {"IAC at the end of a read", std::string("\xff", 1), nullptr},
        {"and its second half", std::string("\xff", 1) + "\r", "?EH\r\ncmd:"},
    };
    for (const auto& k : cases) {
        c.send_raw(k.raw);
        if (k.answer != nullptr) {
            ASSERT_TRUE(c.wait_for(k.answer)) << k.name << "; got: " << c.rest();
        }
        if (k.never != nullptr) {
            EXPECT_EQ(c.consumed().find(k.never), std::string::npos) << k.name << ": " << c.consumed();
        }
    }
    c.send("my\r");
    ASSERT_TRUE(c.wait_for("MYCALL NOCALL\r\ncmd:"));

    // A client that leaves in the middle of a sequence: the next one starts clean.
    c.send_raw(std::string("\xff\xfa\x2c\x01\x00", 5));
    c.close();
    for (int attempt = 0; attempt < 50; ++attempt) {
        Client next(sim.port());
        next.send("my\r");
        if (next.wait_for("my\r\nMYCALL NOCALL\r\ncmd:", 1000))
            return;
    }
    ADD_FAILURE() << "no clean start after a client left mid-sequence";
}

}  // namespace
