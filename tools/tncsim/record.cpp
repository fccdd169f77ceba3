/*
 * Turns bytes into printable text and back, and writes a test's events to a file one line at a
 * time. Both escape functions go through escape_into(), which leaves no raw CR, LF or quote in its
 * output, so a quoted piece fits on one line. Record::data() cuts the bytes, quotes each piece and
 * hands it to line(), where the writing is done. open() has to succeed first: until then line()
 * drops what it is given.
 */
#include "record.h"

#include <cerrno>
#include <cstring>

namespace {

void escape_into(std::string& out, std::string_view bytes)
{
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out.push_back(ch);
            } else {
                // Room for a backslash, x, two digits and the closing NUL: byte 0x1B gives \x1b.
                // There are two digits even for small values, so a hex digit that follows in the
                // data is not read as part of the escape.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string escape_bytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    escape_into(out, bytes);
    return out;
}

// Built by appending: GCC 12 at -O3 takes "\"" + std::string for an overlapping copy
// (-Wrestrict), a false alarm that would fail the Release build.
std::string quote_bytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    escape_into(out, bytes);
    out += '"';
    return out;
}

bool unescape_bytes(std::string_view text, std::string& bytes)
{
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(text[i]);
            continue;
        }
        // A lone backslash at the end is malformed. On failure `bytes` keeps what was decoded
        // before it.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'r': bytes.push_back('\r'); break;
        case 'n': bytes.push_back('\n'); break;
        case 't': bytes.push_back('\t'); break;
        case 'e': bytes.push_back('\x1b'); break;
        case '\\': bytes.push_back('\\'); break;
        case '"': bytes.push_back('"'); break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // Stops after two digits, so \x414 is the byte 0x41 followed by the character 4, while
            // \x7z is the byte 0x07 followed by z.
            while (digits < 2 && i + 1 < text.size() && hex_digit(text[i + 1]) >= 0) {
                value = value * 16 + hex_digit(text[++i]);
                ++digits;
            }
            if (digits == 0)
                return false;
            bytes.push_back(static_cast<char>(value));
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool Record::open(const std::string& path, std::string& error)
{
    file_.reset(std::fopen(path.c_str(), "w"));
    if (!file_) {
        error = "cannot write the record file " + path + ": " + std::strerror(errno);
        return false;
    }
    line("#", "tncsim record: one event per line, see tools/tncsim/README.md");
    return true;
}

void Record::line(std::string_view word, std::string_view rest)
{
    if (!file_)
        return;
    std::string text(word);
    if (!rest.empty()) {
        text += ' ';
        text += rest;
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), file_.get());
    std::fflush(file_.get());
}

void Record::data(std::string_view bytes, std::string_view tag)
{
    const std::string word = std::string(tag) + "data";
    while (!bytes.empty()) {
        // The CR stays with the piece it ends: A, CR, B gives one line for A with its CR and
        // another for B. Nothing is carried over between calls, so a command that arrives in two
        // calls takes two lines.
        std::size_t cut = bytes.find('\r');
        cut = cut == std::string_view::npos ? bytes.size() : cut + 1;
        line(word, quote_bytes(bytes.substr(0, cut)));
        bytes.remove_prefix(cut);
    }
}
