/*
 * Answers a caller's lines from a fixed table of messages. The greeting and every answer but the
 * one to bye end with the prompt, which tells the caller that the next command may come. No state
 * is kept between lines: each answer depends on its line alone, so reading a message marks
 * nothing.
 */
#include "mailbox.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

struct Message {
    int number;
    const char* to;
    const char* from;
    const char* date;
    const char* subject;
    const char* body;
};

// The numbers are what R looks up, while L shows the table from its end, so new messages belong at
// the end with the next number.
constexpr std::array<Message, 3> MESSAGES = {{
    {1, "ALL", "N0SYS", "01-Mar", "Welcome to N0BBS",
     "This mailbox lives inside tncsim, the TNC emulator.\r"
     "Nothing here goes over a real radio.\r"},
    {2, "ALL", "N0SYS", "03-Mar", "Net tonight 2000 local",
     "The weekly packet net meets tonight at 2000 local time.\r"
     "Check in with your name and QTH. 73!\r"},
    {3, "N0CALL", "N0BBS", "05-Mar", "Test message for N0CALL",
     "If you can read this, your terminal, KORVELIN and the TNC\r"
     "all work. Type B to disconnect.\r"},
}};

constexpr std::string_view PROMPT = "N0BBS> ";

std::string list_text()
{
    std::string out = "Msg#  To      From    Date    Subject\r";
    for (auto it = MESSAGES.rbegin(); it != MESSAGES.rend(); ++it) {
        // snprintf cuts a row that would not fit, and the row would then lose its closing CR; keep
        // subjects short enough for the 96 bytes.
        char line[96];
        std::snprintf(line, sizeof line, "%4d  %-7s %-7s %-7s %s\r", it->number, it->to, it->from, it->date,
                      it->subject);
        out += line;
    }
    return out;
}

// Takes the number with blanks around it, as answer() passes on everything after the command word.
// Problems come back as text for the caller, so the link stays up.
std::string read_text(std::string_view arg)
{
    while (!arg.empty() && arg.front() == ' ')
        arg.remove_prefix(1);
    while (!arg.empty() && arg.back() == ' ')
        arg.remove_suffix(1);
    if (arg.empty())
        return "Which message? Type R and its number, e.g. R 1\r";
    int number = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), number);
    // The whole argument must be a number: "1x" stops at the x and is refused, as is one too large
    // for an int. "-1" does parse and ends as "No message -1".
    if (ec != std::errc() || end != arg.data() + arg.size())
        return "Not a message number: " + std::string(arg) + "\r";
    for (const Message& m : MESSAGES) {
        if (m.number != number)
            continue;
        char head[160];
        std::snprintf(head, sizeof head, "Msg #%d  From: %s  To: %s  Date: %s\rSubject: %s\r\r", m.number, m.from, m.to,
                      m.date, m.subject);
        // The body is joined outside the buffer, so its length is not bound by the 160 bytes of
        // the head.
        return std::string(head) + m.body;
    }
    return "No message " + std::to_string(number) + ".\r";
}

std::string help_text()
{
    return "N0BBS commands:\r"
           "  L     list the messages\r"
           "  R n   read message n\r"
           "  H     this help\r"
           "  B     bye: disconnect\r";
}

}  // namespace

std::string Mailbox::greeting(std::string_view caller) const
{
    return "[TNCSIM-1.0-H$]\r"
           "Hello " +
           std::string(caller) + ", welcome to the N0BBS mailbox.\r" + std::to_string(MESSAGES.size()) +
           " messages. Type L to list them, H for help.\r" + std::string(PROMPT);
}

MailboxAnswer Mailbox::answer(std::string_view line) const
{
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.empty())
        return {std::string(PROMPT)};
    std::size_t word_end = 0;
    while (word_end < line.size() && line[word_end] != ' ')
        ++word_end;
    std::string word(line.substr(0, word_end));
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string_view arg = line.substr(word_end);

    if (word == "B" || word == "BYE")
        return {"73 de N0BBS, thanks for calling.\r", true};
    // R also works without a blank: "r2" becomes the word "R2" and reads message 2. The digit test
    // keeps other words that begin with R, such as "RUN", among the unknown commands.
    std::string text;
    if (word == "H" || word == "HELP" || word == "?")
        text = help_text();
    else if (word == "L" || word == "LIST")
        text = list_text();
    else if (word == "R" || word == "READ")
        text = read_text(arg);
    else if (word.size() > 1 && word[0] == 'R' && std::isdigit(static_cast<unsigned char>(word[1])))
        text = read_text(std::string_view(word).substr(1));
    else
        text = "Unknown command. Type H for help.\r";
    return {text + std::string(PROMPT)};
}
