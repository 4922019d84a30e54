// The figures a long run prints: descriptors, threads and resident memory as /proc tells them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process_stats.h"

TEST(ProcessStats, DescriptorsAndThreadsFollowWhatTheProcessHolds) {
    ProcessStats before = ProcessStats_Read();
    ASSERT_GT(before.fds, 0);
    ASSERT_GT(before.threads, 0);
    ASSERT_GT(before.rssKiB, 0);

    // Four pipes with two ends each are the 8 descriptors expected below.
    int pipes[4][2];
    for (auto& p : pipes) ASSERT_EQ(pipe(p), 0);
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            // Each thread waits until go is set, so all three are still alive when the second
            // reading is taken.
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return go; });
        });
    constexpr size_t kBytes = 64u << 20;
    std::vector<char> touched(kBytes);
    // Only pages that have been written count as resident, so the whole buffer is filled before
    // the reading.
    std::memset(touched.data(), 1, kBytes);

    ProcessStats held = ProcessStats_Read();
    EXPECT_EQ(held.fds, before.fds + 8);
    EXPECT_EQ(held.threads, before.threads + 3);
    // 64 MiB is 65536 KiB, and nine tenths of that asks for a growth of at least 58982 KiB,
    // leaving room for other pages to be released meanwhile.
    EXPECT_GE(held.rssKiB, before.rssKiB + int64_t(kBytes / 1024) * 9 / 10);

    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    for (auto& p : pipes) close(p[0]), close(p[1]);
    // A joined thread can still be listed for a moment: the kernel wakes the joiner before it has
    // finished removing the thread from the process.
    ProcessStats after = ProcessStats_Read();
    // The reading is repeated in the loop's step, so after holds the newest figures whether the
    // count matched or ten seconds ran out.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         after.threads != before.threads && std::chrono::steady_clock::now() < until; after = ProcessStats_Read())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Resident memory is not compared again, because the filled buffer is still allocated here.
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);

    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ProcessStats_Print(out, 60, after);
    // Closing the stream flushes it and settles text and size; the buffer then belongs to the
    // caller, hence the free at the end.
    std::fclose(out);
    EXPECT_EQ(std::string(text), "stats: t=60 rss_kib=" + std::to_string(after.rssKiB) + " fds=" +
                                     std::to_string(after.fds) + " threads=" + std::to_string(after.threads) +
                                     " gl=" + std::to_string(after.glObjects) + " al=" +
                                     std::to_string(after.alSources) + "\n");
    free(text);
}
