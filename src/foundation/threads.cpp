/*
 * Runs a function on a pthread while tracking its running, stop and exit state, and keeps a
 * separate frame counter. Start passes the object through PlatformEntry to Thread_Trampoline,
 * which calls the function with it. Stopping is cooperative: RequestStop only sets a flag, which
 * the function has to poll.
 */
#include "foundation/threads.h"

#include "platform/os_time.h"

namespace {

int CreateWithPthreads(pthread_t* handle, void* (*entry)(void*), void* arg) {
    return pthread_create(handle, nullptr, entry, arg);
}

std::atomic<ThreadCreateFn> g_create{&CreateWithPthreads};

void* PlatformEntry(void* arg) {
    int code = Thread_Trampoline(static_cast<Thread*>(arg));
    return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

int64_t g_frameCount = 0;

} // namespace

Thread::Thread() : m_mutex(std::make_unique<Mutex>("TermMutex")) {}

Thread::~Thread() {
    // A handle that was not joined is detached, so the system can reclaim the thread by itself.
    if (m_joinable) pthread_detach(m_handle);
}

bool Thread::Start(ThreadFunction function, void* userData, bool /*flag*/) {
    m_function = function;
    m_userData = userData;
    // Set before creation, because a short thread may finish first and a later store would
    // overwrite the trampoline's false.
    m_running.store(true, std::memory_order_release);
    int error = g_create.load()(&m_handle, &PlatformEntry, this);
    if (error != 0) {
        m_lastError = static_cast<uint32_t>(error);
        m_running.store(false, std::memory_order_release);
        return false;
    }
    m_joinable = true;
    return true;
}

int Thread_Trampoline(Thread* thread) {
    int code = thread->m_function(thread);
    thread->m_exitCode = code;
    // Cleared after the exit code is stored, so a reader that acquires false also sees the code.
    thread->m_running.store(false, std::memory_order_release);
    return code;
}

void Thread::RequestStop() {
    m_mutex->Lock();
    m_stopRequested.store(true, std::memory_order_release);
    m_mutex->Unlock();
}

bool Thread::IsStopRequested() {
    m_mutex->Lock();
    bool stop = m_stopRequested.load(std::memory_order_acquire);
    m_mutex->Unlock();
    return stop;
}

void Thread::WaitForExit() {
    if (!m_joinable) return;
    pthread_join(m_handle, nullptr);
    m_joinable = false;
}

void Thread::Sleep(uint32_t milliseconds) { OS_SleepMillis(milliseconds); }

void Thread_SetCreateForTest(ThreadCreateFn create) { g_create.store(create ? create : &CreateWithPthreads); }

void Platform_MainLoopEnter() {}

void Frame_CountTick() { ++g_frameCount; }
int64_t Frame_Count() { return g_frameCount; }
