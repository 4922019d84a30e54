// Worker threads and the named lock.
//
// The lock is empty on purpose: Lock answers true at once and Unlock does nothing, so users hand data
// over by filling a record completely before raising its flag. The flags of Thread are atomics with
// release/acquire order, which makes that hand-over sound.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

class Mutex {
public:
    explicit Mutex(const char* /*name*/) {}
    ~Mutex() = default;
    bool Lock() { return true; }
    void Unlock() {}
};

class Thread;
using ThreadFunction = int (*)(Thread* thread);

class Thread {
public:
    Thread();
    // The record owns its lock. Delete it only once its thread has ended (WaitForExit); a thread
    // nobody waited for is detached so its resources go back to the system.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs function(this) on a new thread. On failure keeps the platform's error code in LastError,
    // leaves the running flag clear and answers false. `flag` changes nothing on this platform.
    bool Start(ThreadFunction function, void* userData, bool flag);
    void RequestStop();
    bool IsStopRequested();
    // Waits without a time limit until the thread has ended; at once when it never started.
    void WaitForExit();
    static void Sleep(uint32_t milliseconds);

    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    uint32_t LastError() const { return m_lastError; }
    void* UserData() const { return m_userData; }
    int ExitCode() const { return m_exitCode; }
    Mutex* TermMutex() const { return m_mutex.get(); }

private:
    friend int Thread_Trampoline(Thread* thread);

    pthread_t m_handle{};
    bool m_joinable = false;
    uint32_t m_lastError = 0;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    void* m_userData = nullptr;
    ThreadFunction m_function = nullptr;
    int m_exitCode = 0;
    std::unique_ptr<Mutex> m_mutex;
};

// The new thread's entry: runs the record's function, then clears its running flag.
int Thread_Trampoline(Thread* thread);

// Lets tests stand in for the platform's thread creation (null restores it). Same contract as
// pthread_create: 0 on success, else an error code.
using ThreadCreateFn = int (*)(pthread_t* handle, void* (*entry)(void*), void* arg);
void Thread_SetCreateForTest(ThreadCreateFn create);

// Main-loop hooks: nothing to do on entering the loop here; a frame count nothing else reads.
void Platform_MainLoopEnter();
void Frame_CountTick();
int64_t Frame_Count();
