// The findings of a dry run, korvelin's --check and korvelin-tnc's: one line each,
// marked so that a glance or a script finds the ones that matter: FAIL for what keeps
// the program from running as it should, NOTE for what it goes on with but the sysop
// should read, OK for the rest.
#pragma once

#include <string>

class Findings {
public:
    // `write` puts out one whole line, its line end included.
    explicit Findings(void (*write)(const std::string& line)) : write_(write) {}

    void ok(const std::string& text) { say("OK  ", text); }
    void note(const std::string& text) { say("NOTE", text); }
    void fail(const std::string& text)
    {
        failed_ = true;
        say("FAIL", text);
    }
    bool failed() const { return failed_; }

private:
    void say(const char* mark, const std::string& text) { write_(std::string(mark) + "  " + text + "\n"); }

    void (*write_)(const std::string& line);
    bool failed_ = false;
};
