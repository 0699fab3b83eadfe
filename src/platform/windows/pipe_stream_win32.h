#pragma once
// Qt-free: one connected end of a named pipe, read and written by a thread of its own.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace win32 {

/// Reads and writes one connected pipe handle (opened for overlapped use) on a thread of its
/// own, which waits on the operations' events itself: nothing depends on the system's thread
/// pool, and a completion whose event never came is still seen within a second. `onData` and
/// `onClosed` are called on that thread; `onClosed` once, when the other end went or an
/// operation failed, never after the destructor began.
class PipeStream {
public:
    using DataHandler = std::function<void(std::string)>;
    using ClosedHandler = std::function<void()>;
    using WrittenHandler = std::function<void()>;

    /// Takes the handle over and starts the thread. `onWritten`, when given, is called on that
    /// thread after each write that completed.
    PipeStream(void *pipe, DataHandler onData, ClosedHandler onClosed, WrittenHandler onWritten = {});
    PipeStream(const PipeStream &) = delete;
    PipeStream &operator=(const PipeStream &) = delete;
    /// Stops the thread (what was not written yet is dropped) and closes the handle.
    ~PipeStream();

    /// Queues `bytes` behind what was queued before.
    void write(std::string bytes);
    /// Ends the stream once everything queued has been written.
    void closeAfterWrites();
    /// The bytes queued or being written, not yet taken by the other end.
    std::size_t queuedBytes() const;

private:
    /// The Windows lock, as neither std::mutex nor std::thread exists with every MinGW thread model.
    class Lock;
    static unsigned long __stdcall threadMain(void *self);
    void run();

    void *m_pipe;
    void *m_stop;   ///< manual reset: the destructor's request
    void *m_wake;   ///< auto reset: more to write, or the close after the writes
    void *m_read;   ///< manual reset: the read's event
    void *m_written; ///< manual reset: the write's event
    DataHandler m_onData;
    ClosedHandler m_onClosed;
    WrittenHandler m_onWritten;
    void *m_lock; ///< an SRWLOCK
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0; ///< under the lock: m_queue and the write under way
    bool m_closeAfterWrites = false;
    void *m_thread = nullptr;
};

} // namespace win32
