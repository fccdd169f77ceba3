// The record file: one line per thing that happened on the line, so that a test can
// read back exactly what the client sent and what settings and carrier it saw in
// between. The format is described in README.md.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// C escapes for bytes: printable ASCII as it is, \\ \" \r \n \t, the rest \xHH.
std::string escape_bytes(std::string_view bytes);

// The same between double quotes, as the record writes data.
std::string quote_bytes(std::string_view bytes);

// The reverse, for texts given on the control input: \r \n \t \\ \" \xHH (one or
// two hex digits) and \e (ESC). False when an escape is malformed.
bool unescape_bytes(std::string_view text, std::string& bytes);

class Record {
public:
    bool open(const std::string& path, std::string& error);  // truncates
    bool active() const { return file_ != nullptr; }

    // A line "WORD rest"; written and flushed at once.
    void line(std::string_view word, std::string_view rest = {});
    // Bytes received from the client: data "...", cut after every CR so that each
    // command line stands on a line of its own; each line after `tag` (a node's number).
    void data(std::string_view bytes, std::string_view tag = {});

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};
