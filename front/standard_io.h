// The standard streams as INPUT and OUTPUT, for pipelines, and what the system says
// when a named file cannot be had.
#pragma once

#include <string>

namespace pixfeed {

// OUTPUT "-", or a name of the open file of standard output (/dev/stdout, or the file
// the shell redirected it to): the raster then goes there and every text to standard error.
bool RasterGoesToStandardOutput(const std::string& output);

// True when the two descriptors are open on one file.
bool SameOpenFile(int a, int b);

// Standard input copied into a private file with no name, so that the reader may seek
// anywhere in it. Closed when it goes.
class SpooledInput {
public:
    SpooledInput() = default;
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    ~SpooledInput();

    // Reads standard input to its end; false when the file cannot be made or written, or
    // the input cannot be read: error() is then the errno value, where() the folder of the
    // file or "-".
    bool Fill();
    // A name that opens the file again, with a position of its own.
    std::string Path() const;
    int error() const { return error_; }
    const std::string& where() const { return where_; }

private:
    bool Fail(const std::string& where, int error);

    int fd_ = -1;
    int error_ = 0;
    std::string where_;
};

// Why an input that is not to be opened as an image file cannot be: an errno value, or 0
// when the system has nothing against it (the file is there and readable, so it is its
// content that is no TIFF).
int InputRefusal(const std::string& path);

}  // namespace pixfeed
