#include "platform/windows/pipe_stream_win32.h"

#include <windows.h>

#include <array>

namespace win32 {
namespace {
constexpr DWORD kReadChunk = 16 * 1024;
/// How long the thread waits on the events before it looks at the operations themselves.
constexpr DWORD kLookMs = 1000;

HANDLE event(bool manualReset)
{
    return CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
}

/// The state of an overlapped operation: still running, done (with its byte count), or failed.
enum class Outcome { Running, Done, Failed };

Outcome outcome(HANDLE pipe, OVERLAPPED &operation, DWORD *bytes)
{
    if (!HasOverlappedIoCompleted(&operation))
        return Outcome::Running;
    if (GetOverlappedResult(pipe, &operation, bytes, FALSE))
        return Outcome::Done;
    return GetLastError() == ERROR_IO_INCOMPLETE ? Outcome::Running : Outcome::Failed;
}
} // namespace

class PipeStream::Lock {
public:
    explicit Lock(void *lock) : m_lock(static_cast<SRWLOCK *>(lock)) { AcquireSRWLockExclusive(m_lock); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    ~Lock() { ReleaseSRWLockExclusive(m_lock); }

private:
    SRWLOCK *m_lock;
};

PipeStream::PipeStream(void *pipe, DataHandler onData, ClosedHandler onClosed, WrittenHandler onWritten)
    : m_pipe(pipe), m_stop(event(true)), m_wake(event(false)), m_read(event(true)), m_written(event(true)),
      m_onData(std::move(onData)), m_onClosed(std::move(onClosed)), m_onWritten(std::move(onWritten)),
      m_lock(new SRWLOCK(SRWLOCK_INIT))
{
    m_thread = CreateThread(nullptr, 0, &PipeStream::threadMain, this, 0, nullptr);
    if (!m_thread)
        m_onClosed(); // nothing will read or write this pipe
}

PipeStream::~PipeStream()
{
    SetEvent(m_stop);
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    CloseHandle(m_pipe);
    delete static_cast<SRWLOCK *>(m_lock);
    for (HANDLE handle : {m_stop, m_wake, m_read, m_written})
        if (handle)
            CloseHandle(handle);
}

void PipeStream::write(std::string bytes)
{
    if (bytes.empty())
        return;
    {
        const Lock lock(m_lock);
        m_queuedBytes += bytes.size();
        m_queue.push_back(std::move(bytes));
    }
    SetEvent(m_wake);
}

std::size_t PipeStream::queuedBytes() const
{
    const Lock lock(m_lock);
    return m_queuedBytes;
}

void PipeStream::closeAfterWrites()
{
    {
        const Lock lock(m_lock);
        m_closeAfterWrites = true;
    }
    SetEvent(m_wake);
}

unsigned long __stdcall PipeStream::threadMain(void *self)
{
    static_cast<PipeStream *>(self)->run();
    return 0;
}

void PipeStream::run()
{
    HANDLE pipe = m_pipe;
    OVERLAPPED reading{};
    reading.hEvent = m_read;
    OVERLAPPED writing{};
    writing.hEvent = m_written;
    std::string readBuffer(kReadChunk, '\0');
    std::string current; // the write under way
    bool readPending = false;
    bool writePending = false;
    bool stopped = false;
    bool failed = !m_stop || !m_wake || !m_read || !m_written;

    while (!failed && !stopped) {
        if (!readPending) {
            // Each read is started anew; one that completes at once is taken below like any other.
            if (!ReadFile(pipe, readBuffer.data(), kReadChunk, nullptr, &reading) &&
                GetLastError() != ERROR_IO_PENDING) {
                failed = true;
                break;
            }
            readPending = true;
        }
        if (!writePending) {
            bool closeNow = false;
            {
                const Lock lock(m_lock);
                if (!m_queue.empty()) {
                    current = std::move(m_queue.front());
                    m_queue.pop_front();
                } else {
                    closeNow = m_closeAfterWrites;
                }
            }
            if (closeNow)
                break; // everything was written: the other end reads it before it sees the end
            if (!current.empty()) {
                if (!WriteFile(pipe, current.data(), static_cast<DWORD>(current.size()), nullptr, &writing) &&
                    GetLastError() != ERROR_IO_PENDING) {
                    failed = true;
                    break;
                }
                writePending = true;
            }
        }

        const std::array<HANDLE, 4> events{m_stop, m_wake, m_read, m_written};
        const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, kLookMs);
        if (woken == WAIT_OBJECT_0) {
            stopped = true;
            break;
        }
        if (woken == WAIT_FAILED) {
            failed = true;
            break;
        }
        // Whatever woke the thread (or nothing, after a second), both operations are looked at.
        DWORD bytes = 0;
        switch (readPending ? outcome(pipe, reading, &bytes) : Outcome::Running) {
        case Outcome::Running:
            break;
        case Outcome::Done:
            readPending = false;
            if (bytes > 0)
                m_onData(readBuffer.substr(0, bytes));
            break;
        case Outcome::Failed:
            failed = true; // the other end went (ERROR_BROKEN_PIPE) or the pipe broke
            break;
        }
        if (failed)
            break;
        switch (writePending ? outcome(pipe, writing, &bytes) : Outcome::Running) {
        case Outcome::Running:
            break;
        case Outcome::Done:
            writePending = false;
            {
                const Lock lock(m_lock);
                m_queuedBytes -= current.size();
            }
            current.clear();
            if (m_onWritten)
                m_onWritten();
            break;
        case Outcome::Failed:
            failed = true;
            break;
        }
    }

    // Operations still running hold the buffers: they are cancelled and waited for.
    if (readPending || writePending) {
        CancelIoEx(pipe, nullptr);
        DWORD bytes = 0;
        if (readPending)
            GetOverlappedResult(pipe, &reading, &bytes, TRUE);
        if (writePending)
            GetOverlappedResult(pipe, &writing, &bytes, TRUE);
    }
    // The other side sees the end when the destructor closes the handle; what was written is
    // in the pipe by then and is read first.
    if (!stopped)
        m_onClosed();
}

} // namespace win32
