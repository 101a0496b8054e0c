// Alarm scheduler: per-processor queues of timed callbacks, at most 256 armed at once.
#include "core/alarm.h"

#include "core/log.h"

#include <cstdio>
#include <cstdlib>

namespace ktr {

namespace {

// Smallest clock of the used slots; among equal clocks the highest slot wins.
void alarm_rescan(alarm_queue *q)
{
    CLOCK best = CLOCK_MAX;
    int best_idx = -1;
    for (int i = 0; i < q->num_pending; i++) {
        // Equality counts, so alarms armed at CLOCK_MAX still yield a slot here instead of leaving
        // the index at -1.
        if (q->pending[i].clk <= best) {
            best = q->pending[i].clk;
            best_idx = i;
        }
    }
    q->next_pending_clk = best;
    q->next_pending_idx = best_idx;
}

} // namespace

void alarm_setup(alarm_queue *queue, const char *name)
{
    queue->name = name ? name : "";
    queue->alarms = nullptr;
    queue->num_pending = 0;
    queue->next_pending_clk = CLOCK_MAX;
    queue->next_pending_idx = -1;
}

alarm_queue *alarm_queue_create(const char *name)
{
    auto *queue = new alarm_queue;
    alarm_setup(queue, name);
    return queue;
}

void alarm_queue_free(alarm_queue *queue)
{
    if (!queue) {
        return;
    }
    // Each call unlinks the head of the list, so the loop ends with every alarm deleted; pointers
    // to them held elsewhere dangle afterwards.
    while (queue->alarms) {
        alarm_free(queue->alarms);
    }
    delete queue;
}

alarm *alarm_create(alarm_queue *queue, const char *name, alarm_callback callback, void *data)
{
    auto *a = new alarm;
    a->name = name ? name : "";
    a->queue = queue;
    a->callback = callback;
    a->data = data;
    // -1 marks an alarm that is not armed; otherwise this is its slot in the queue's pending
    // array.
    a->pending_idx = -1;
    a->prev = nullptr;
    a->next = queue->alarms;
    if (queue->alarms) {
        queue->alarms->prev = a;
    }
    queue->alarms = a;
    return a;
}

void alarm_free(alarm *a)
{
    if (!a) {
        return;
    }
    // Must come before the delete, or an armed alarm's slot would keep pointing to freed memory.
    alarm_cancel(a);
    alarm_queue *q = a->queue;
    if (a->prev) {
        a->prev->next = a->next;
    } else {
        q->alarms = a->next;
    }
    if (a->next) {
        a->next->prev = a->prev;
    }
    delete a;
}

void alarm_set(alarm *a, CLOCK clk)
{
    alarm_queue *q = a->queue;
    int idx = a->pending_idx;
    if (idx < 0) {
        int n = q->num_pending;
        if (n >= ALARM_QUEUE_MAX_PENDING) {
            log_write_error(LOG_DEFAULT, "alarm_set(): Too many alarms set!");
            // A chip whose alarm silently stays unarmed stops for good; better to stop loudly.
            std::fprintf(stderr, "Fatal internal error: alarm queue `%s' is full (%d alarms armed); cannot arm `%s'.\n",
                         q->name.c_str(), ALARM_QUEUE_MAX_PENDING, a->name.c_str());
            std::abort();
        }
        q->pending[n].a = a;
        q->pending[n].clk = clk;
        q->num_pending = n + 1;
        // On a tie the cached alarm stays first, although a later rescan would choose the higher
        // slot.
        if (clk < q->next_pending_clk) {
            q->next_pending_clk = clk;
            q->next_pending_idx = n;
        }
        a->pending_idx = n;
        return;
    }
    q->pending[idx].clk = clk;
    if (clk < q->next_pending_clk) {
        // Strictly earlier than every other: the earliest without a scan.
        q->next_pending_clk = clk;
        q->next_pending_idx = idx;
    } else if (q->next_pending_idx == idx) {
        // The earliest alarm did not move ahead, so another may now precede it: with slots at 100
        // and 150, moving the first to 200 makes slot 1 next. Moving any other alarm later cannot
        // change the minimum.
        alarm_rescan(q);
    }
}

void alarm_cancel(alarm *a)
{
    int idx = a->pending_idx;
    if (idx < 0) {
        return;
    }
    alarm_queue *q = a->queue;
    if (q->num_pending <= 1) {
        q->num_pending = 0;
        q->next_pending_clk = CLOCK_MAX;
        q->next_pending_idx = -1;
    } else {
        // The last slot fills the hole, keeping slots 0 to num_pending - 1 in use. With three
        // armed, cancelling slot 0 moves slot 2 there and sets that alarm's pending_idx to 0.
        int last = --q->num_pending;
        if (idx != last) {
            q->pending[idx] = q->pending[last];
            q->pending[idx].a->pending_idx = idx;
        }
        if (q->next_pending_idx == idx) {
            alarm_rescan(q);
        } else if (q->next_pending_idx == last) {
            // The earliest alarm was the one just moved; its clock is unchanged, so only the index
            // needs correcting.
            q->next_pending_idx = idx;
        }
    }
    a->pending_idx = -1;
}

void alarm_queue_shift_clocks(alarm_queue *queue, CLOCK amount, int direction)
{
    if (direction == 0) {
        return;
    }
    for (int i = 0; i < queue->num_pending; i++) {
        if (direction > 0) {
            queue->pending[i].clk += amount;
        } else {
            queue->pending[i].clk -= amount;
        }
    }
    // A uniform shift keeps the order, so the cached index stays valid. An empty queue must keep
    // its CLOCK_MAX marker unshifted.
    if (queue->num_pending > 0) {
        if (direction > 0) {
            queue->next_pending_clk += amount;
        } else {
            queue->next_pending_clk -= amount;
        }
    }
}

} // namespace ktr
