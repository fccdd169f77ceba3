#include "bbsfiles/text_file.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

#include "seam/ascii.h"

bool TextFile::open(const char* path)
{
    file_.reset();
    size_ = 0;
    consumed_ = 0;
    ended_ = false;
    line_cut_ = false;
    error_ = false;
    error_number_ = 0;

    // Only a regular file is read as a text file: a FIFO (which would hold the open
    // until some writer came, for good), a device or a socket is refused as not
    // there, and a directory (which DOS would not have opened either) likewise, with
    // the reason in errno.
    FileHandle opened = dos_open_regular(path, DosOpen::read);
    if (opened == nullptr)
        return false;
    struct stat info {};
    if (::fstat(::fileno(opened.get()), &info) != 0)
        return false;
    size_ = info.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info.st_size);
    file_ = std::move(opened);
    return true;
}

int TextFile::get()
{
    if (ended_ || file_ == nullptr)
        return -1;
    for (;;) {
        const int c = std::getc(file_.get());
        if (c == EOF) {
            // A read error ends the reading like the end of the file, and stays said.
            if (std::ferror(file_.get()) != 0) {
                error_ = true;
                error_number_ = errno;
            }
            ended_ = true;
            return -1;
        }
        if (consumed_ < INT32_MAX)
            ++consumed_;
        if (c == CR)
            continue;
        if (c == CTRL_Z) {
            ended_ = true;
            return -1;
        }
        return c;
    }
}

// Past the bound the line is still read to its end, so that the next call starts on
// the next line of the file.
bool TextFile::read_line(std::string& line, std::size_t bound)
{
    line.clear();
    line_cut_ = false;
    int c = get();
    if (c == -1)
        return false;
    for (; c != -1 && c != '\n'; c = get()) {
        if (line.size() < bound)
            line.push_back(static_cast<char>(c));
        else
            line_cut_ = true;
    }
    return true;
}

bool TextFile::read_line(char* field, int size)
{
    std::string line;
    const bool read = read_line(line, size > 0 ? static_cast<std::size_t>(size - 1) : 0);
    if (size > 0) {
        line.copy(field, line.size());
        field[line.size()] = '\0';
    }
    return read;
}

int TextFile::read_piece(char* buffer, int size)
{
    if (size <= 0)
        return 0;
    int length = 0;
    while (length < size - 1) {
        const int c = get();
        if (c == -1)
            break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[length] = '\0';
    return length;
}
