/*
 * Runs a --path session across two threads. The prober's row sink runs on the prober's thread: it
 * pushes each row into a shared RowQueue under its mutex, then writes one byte to a non-blocking
 * pipe. The calling thread polls that pipe and the optional stop descriptor. After each wake-up it
 * drains the pipe, swaps the queued rows out under the lock, writes them, and keeps them for the
 * summary. After the loop the watch is removed, the pipe is closed, and the summary goes to the
 * error stream.
 */
#include "cli/path_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "cli/path_output.h"
#include "port/mutex.h"

namespace tarvelin {

namespace {

// Rows handed over by the prober's thread; a byte in the pipe wakes the loop.
struct RowQueue {
    Mutex mutex;
    std::deque<PathRow> rows GUARDED_BY(mutex);
    // wake[0] is read by the loop and wake[1] is written by the sink; both are -1 until pipe2
    // succeeds.
    int wake[2] = {-1, -1};
};

bool WriteAll(std::FILE* out, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

}  // namespace

int RunPath(const PathRunSettings& settings, PathProber& prober) {
    // The sink lambda captures this shared_ptr by value, so the queue lives as long as any copy of
    // the sink does.
    const auto queue = std::make_shared<RowQueue>();
    if (pipe2(queue->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(settings.err, "tarvelin-probe: cannot make a pipe (%s)\n", std::strerror(errno));
        return 1;
    }
    PathProber::Sinks sinks;
    sinks.row = [queue](PathRow row) {
        {
            const MutexLock lock(queue->mutex);
            queue->rows.push_back(std::move(row));
        }
        const char byte = 1;
        // A failed write is ignored. With a non-blocking pipe, the usual cause is a full pipe, and
        // a full pipe already holds bytes that will wake the loop.
        [[maybe_unused]] const auto written = write(queue->wake[1], &byte, 1);
    };
    const std::uint64_t watch = prober.Add(settings.host, settings.cap, std::move(sinks));

    std::vector<PathRow> kept;
    // If the header cannot be written, the loop never starts, but the target is still added and
    // then removed.
    bool writing = WriteAll(settings.out, PathHeader(settings.format, settings.cap));
    while (writing && (!settings.count || static_cast<std::int64_t>(kept.size()) < *settings.count)) {
        pollfd fds[2] = {{queue->wake[0], POLLIN, 0}, {settings.stopFd, POLLIN, 0}};
        // The timeout of -1 waits with no limit. The stop descriptor is watched only when it is 0
        // or more.
        const int ready = poll(fds, settings.stopFd >= 0 ? 2 : 1, -1);
        // An EINTR goes round the loop again, and the loop polls once more.
        if (ready < 0 && errno != EINTR) break;
        if (settings.stopFd >= 0 && fds[1].revents) break;
        char bytes[64];
        // Drains every byte, because one wake-up can stand for many rows; the non-blocking read
        // ends the drain when the pipe is empty.
        while (read(queue->wake[0], bytes, sizeof bytes) > 0) {
        }
        std::deque<PathRow> rows;
        {
            const MutexLock lock(queue->mutex);
            // Swapping under the lock keeps the critical section short; the slow file writes
            // happen after the lock is released.
            rows.swap(queue->rows);
        }
        for (PathRow& row : rows) {
            // The count limit is checked per row, so rows beyond it in the same batch are neither
            // written nor kept.
            if (settings.count && static_cast<std::int64_t>(kept.size()) >= *settings.count) break;
            writing = WriteAll(settings.out, PathLine(settings.format, settings.cap, row));
            // A row is kept even when its write failed, so it still counts in the summary.
            kept.push_back(std::move(row));
            if (!writing) break;
        }
    }
    prober.Remove(watch);
    close(queue->wake[0]);
    close(queue->wake[1]);
    std::fputs(PathSummary(kept).c_str(), settings.err);
    // Exit 0 if any kept row reached the target, even once; with no rows at all it is 1.
    const bool reached = std::any_of(kept.begin(), kept.end(), [](const PathRow& row) { return row.reached; });
    return reached ? 0 : 1;
}

}  // namespace tarvelin
