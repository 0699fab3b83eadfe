#include "platform/own_files.h"

#include <utility>

// What does not differ between systems; the rest is in <os>/own_files_*.cpp.
namespace platform {

OwnFile::~OwnFile()
{
    close();
}

OwnFile::OwnFile(OwnFile &&other) noexcept
    : m_handle(std::exchange(other.m_handle, kNoHandle)), m_size(std::exchange(other.m_size, 0))
{
}

OwnFile &OwnFile::operator=(OwnFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, kNoHandle);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

OwnFolder::~OwnFolder()
{
    close();
}

} // namespace platform
