// N0BBS, the small packet mailbox that the emulated TNC can connect to: a greeting,
// a prompt, help, a list of messages, reading one, and bye. Lines end in CR, as
// they do on the air.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view MAILBOX_CALL = "N0BBS";

struct MailboxAnswer {
    std::string text;
    bool bye = false;  // the mailbox clears the link after sending `text`
};

class Mailbox {
public:
    std::string greeting(std::string_view caller) const;
    MailboxAnswer answer(std::string_view line) const;  // one line, without its end
};
