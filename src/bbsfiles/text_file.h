// The one reader of text files, as DOS text mode read them: every carriage return is
// dropped and the first Ctrl-Z ends the file. Door files, HAMUSERS.DAT, the texts shown
// to the caller, the file sent to the TNC and the file read on the screen all use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "seam/dos_files.h"

// The most of a line read_line keeps: a line is never more than a field or a name, and
// a file the BBS or another program wrote may hold a line of any length, which would
// otherwise be held whole in memory. The rest of a longer line is read past.
inline constexpr std::size_t LINE_BOUND = 4096;

class TextFile {
public:
    // Opens the file as named (no case folding: see dos_path for the fixed names).
    // False, with the reason in errno, when it cannot; only a regular file opens (a
    // directory, a FIFO or a device does not), and the open never blocks.
    bool open(const char* path);
    bool is_open() const { return file_ != nullptr; }

    // The file's length in bytes as the file system gives it, taken at open.
    int32_t size() const { return size_; }

    // The next character, carriage returns dropped; -1 at the end, at the first
    // Ctrl-Z and on a read error (error() tells which).
    int get();
    // The bytes of the file that get() has read so far, the carriage returns it
    // dropped included: after a line's LF, the whole line end, CR LF or LF.
    int32_t consumed() const { return consumed_; }

    // The next line without its line end, cut to size - 1 characters with the rest of
    // the line dropped; false at the end of the file (field then empty).
    bool read_line(char* field, int size);
    // The next line without its line end, its first `bound` characters kept and the
    // rest of it read past; false at the end of the file (line then empty).
    bool read_line(std::string& line, std::size_t bound = LINE_BOUND);
    // Whether the last line read_line gave was longer than it kept.
    bool line_cut() const { return line_cut_; }

    // Up to size - 1 characters: a line with its line feed, or the next piece of a
    // longer line. Returns the count; 0 at the end.
    int read_piece(char* buffer, int size);

    bool error() const { return error_; }
    // The system's error number of that read error, 0 when there was none.
    int error_number() const { return error_number_; }
    void close() { file_.reset(); }

private:
    FileHandle file_;
    int32_t size_ = 0;
    int32_t consumed_ = 0;
    bool ended_ = false;
    bool line_cut_ = false;
    bool error_ = false;
    int error_number_ = 0;
};
