// Alarm scheduler: per-processor queues of timed callbacks, at most 256 armed at once.
#pragma once

#include "core/types.h"

#include <string>

namespace ktr {

// Called with the number of cycles the alarm is late and the user data given at creation.
// Before returning it must re-arm its alarm at a later clock or cancel it.
using alarm_callback = void (*)(CLOCK offset, void *data);

struct alarm_queue;

struct alarm {
    std::string name;
    alarm_queue *queue = nullptr;
    alarm_callback callback = nullptr;
    int pending_idx = -1; // slot in the queue's pending table, -1 when not armed
    void *data = nullptr;
    alarm *next = nullptr;
    alarm *prev = nullptr;
};

inline constexpr int ALARM_QUEUE_MAX_PENDING = 256;

struct alarm_pending {
    alarm *a = nullptr;
    CLOCK clk = 0;
};

struct alarm_queue {
    std::string name;
    alarm *alarms = nullptr; // every alarm created on this queue, newest first
    alarm_pending pending[ALARM_QUEUE_MAX_PENDING];
    int num_pending = 0;
    CLOCK next_pending_clk = CLOCK_MAX; // earliest armed clock, CLOCK_MAX when none
    int next_pending_idx = -1;          // slot of the earliest, -1 when none
};

void alarm_setup(alarm_queue *queue, const char *name);
alarm_queue *alarm_queue_create(const char *name);
void alarm_queue_free(alarm_queue *queue);

alarm *alarm_create(alarm_queue *queue, const char *name, alarm_callback callback, void *data);
void alarm_free(alarm *a);

// Arms the alarm at the clock, or moves it there when armed. Allocates nothing.
void alarm_set(alarm *a, CLOCK clk);
void alarm_cancel(alarm *a);

// Adds (direction > 0) or subtracts (direction < 0) the amount to every armed clock.
void alarm_queue_shift_clocks(alarm_queue *queue, CLOCK amount, int direction);

inline bool alarm_is_pending(const alarm *a) { return a->pending_idx >= 0; }

// Clock of the earliest armed alarm, CLOCK_MAX when none.
inline CLOCK alarm_queue_next_clock(const alarm_queue *queue) { return queue->next_pending_clk; }

// Calls every alarm due at or before *clk. The processor clock is re-read after every callback,
// because a callback may move it (cycles stolen by DMA).
inline void alarm_dispatch_due(alarm_queue *queue, const CLOCK *clk)
{
    while (queue->next_pending_clk <= *clk) {
        alarm *a = queue->pending[queue->next_pending_idx].a;
        a->callback(*clk - queue->next_pending_clk, a->data);
    }
}

} // namespace ktr
