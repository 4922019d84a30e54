/*
 * Checks the thread wrapper, the mutex and the frame counter, using real threads except where
 * creation is made to fail. A thread function gets its Thread, finds its data through UserData,
 * and its return value becomes the exit code. The data must stay alive until the thread has ended,
 * so the tests wait before they leave scope or delete it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "foundation/threads.h"

namespace {

// The cast is unchecked: Start must have been given an atomic int. Stopping is cooperative, so the
// loop has to ask on each pass.
int RunUntilStopped(Thread* t) {
    auto* passes = static_cast<std::atomic<int>*>(t->UserData());
    while (!t->IsStopRequested()) {
        ++*passes;
        Thread::Sleep(1);
    }
    return 42;
}

// Fills the record and returns at once; the running flag is what announces the result.
int FillAndReturn(Thread* t) {
    *static_cast<int*>(t->UserData()) = 1234;
    return 7;
}

// Stands in for pthread_create and never calls the function it is given, so the thread body cannot
// run.
int RefuseToCreate(pthread_t*, void* (*)(void*), void*) { return EAGAIN; }

} // namespace

TEST(Thread, CooperativeStop) {
    std::atomic<int> passes = 0;
    Thread thread;
    ASSERT_TRUE(thread.Start(&RunUntilStopped, &passes, true));
    // Either is enough, as the new thread may not have counted a pass yet.
    EXPECT_TRUE(thread.IsRunning() || passes > 0);
    // A loaded machine may start the thread late: wait for its first pass before asking it to stop.
    for (int i = 0; i < 5000 && passes == 0; ++i) Thread::Sleep(1);
    thread.RequestStop();
    EXPECT_TRUE(thread.IsStopRequested());
    thread.WaitForExit();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_GT(passes, 0);
    EXPECT_EQ(thread.ExitCode(), 42);
}

TEST(Thread, RunningFlagPublishesWhatTheThreadWrote) {
    int value = 0;
    Thread thread;
    ASSERT_TRUE(thread.Start(&FillAndReturn, &value, false));
    while (thread.IsRunning()) Thread::Sleep(1);
    EXPECT_EQ(value, 1234); // ordered by the flag's release/acquire, before any join
    thread.WaitForExit();
    thread.WaitForExit(); // already ended: returns at once
    EXPECT_EQ(thread.ExitCode(), 7);
}

TEST(Thread, RefusedCreationKeepsThePlatformError) {
    Thread_SetCreateForTest(&RefuseToCreate);
    Thread thread;
    int value = 0;
    EXPECT_FALSE(thread.Start(&FillAndReturn, &value, true));
    Thread_SetCreateForTest(nullptr);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.LastError(), static_cast<uint32_t>(EAGAIN));
    // Must return although no thread was ever created.
    thread.WaitForExit();
    EXPECT_EQ(value, 0);
}

TEST(Mutex, LockAnswersTrueEvenWhenHeldElsewhere) {
    Mutex lock("PushQMutex");
    ASSERT_TRUE(lock.Lock());
    bool otherGotIt = false;
    Thread other;
    ASSERT_TRUE(other.Start(
        [](Thread* t) {
            auto* pair = static_cast<std::pair<Mutex*, bool*>*>(t->UserData());
            *pair->second = pair->first->Lock();
            return 0;
        },
        new std::pair<Mutex*, bool*>(&lock, &otherGotIt), false));
    // This thread still holds the lock here, so a Lock that blocked until release would hang the
    // test.
    other.WaitForExit();
    // Only after the wait, since the other thread reads the pair and writes through it.
    delete static_cast<std::pair<Mutex*, bool*>*>(other.UserData());
    EXPECT_TRUE(otherGotIt);
    lock.Unlock();
}

TEST(Frame, CountTickAddsOne) {
    // The counter is shared by the whole process, so only the difference is checked.
    int64_t before = Frame_Count();
    Frame_CountTick();
    EXPECT_EQ(Frame_Count(), before + 1);
    Platform_MainLoopEnter();
}
