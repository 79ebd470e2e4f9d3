#pragma once
// Which file holds the bytes of a memory range: lets a copy of mapped data go file to file.

#include "Descriptor_p.h"

#include <QtGlobal>

namespace platform {
namespace detail {

// An open descriptor on the file and the range's offset in it; fd invalid when there is none.
struct MappedFile
{
    Descriptor fd;
    qint64 offset = 0;
};

// The file behind [data, data + size) when the range lies in one read-only mapping of a file
// whose pages this process never changed, so that the file holds the very bytes the memory
// shows; otherwise none. Any thread.
MappedFile mappedFileOf(const uchar *data, qint64 size);

} // namespace detail
} // namespace platform
