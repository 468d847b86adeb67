#include "FileDescriptor.hpp"

#include <unistd.h>

namespace support {

void FileDescriptor::reset(int fd) noexcept {
    const int old = std::exchange(fd_, fd);
    // close() gives the descriptor up whatever it returns (Linux never
    // retries it), so an error here has nothing left to act on.
    if (old >= 0) static_cast<void>(::close(old));
}

} // namespace support
