// Alarm scheduler: arming order, rescans, cancelling, dispatch and the queue limit.
#include "core/alarm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktr {
namespace {

struct calls {
    // The callback appends to both vectors in one go, so names[i] and late[i] describe the same
    // call.
    std::vector<std::string> names;
    std::vector<CLOCK> late;
};

// Callback context of one alarm. Its address is the data pointer given to alarm_create(), so it
// must stay in place for as long as the alarm can fire.
struct owned_alarm {
    calls *log;
    alarm *a;
    CLOCK rearm; // 0: cancel after the call
    int times;   // how often it re-arms itself
};

// Either re-arms or cancels its own alarm in every call, so the callback decides whether the alarm
// keeps its slot in the queue.
void record(CLOCK offset, void *data)
{
    auto *o = static_cast<owned_alarm *>(data);
    o->log->names.push_back(o->a->name);
    o->log->late.push_back(offset);
    // With rearm 0 the count is not touched. With times 2, the first two calls re-arm and the
    // third cancels, which makes three calls in all.
    if (o->rearm && o->times-- > 0) {
        // rearm is an absolute clock, not a distance from the current one.
        alarm_set(o->a, o->rearm);
    } else {
        alarm_cancel(o->a);
    }
}

class AlarmQueue : public ::testing::Test {
protected:
    void SetUp() override { q = alarm_queue_create("MainCPU"); }
    // TearDown() runs before the fixture's members are destroyed, so the contexts in owned still
    // exist while the queue is freed.
    void TearDown() override { alarm_queue_free(q); }

    owned_alarm *make(const char *name, CLOCK rearm = 0, int times = 0)
    {
        // Each context has its own heap block because the vector may move its elements as it
        // grows, while the alarm keeps the raw address. The alarm pointer starts as null since the
        // context must exist before alarm_create() can take it.
        owned.push_back(std::make_unique<owned_alarm>(owned_alarm{&log, nullptr, rearm, times}));
        owned_alarm *o = owned.back().get();
        o->a = alarm_create(q, name, record, o);
        return o;
    }

    alarm_queue *q = nullptr;
    calls log;
    std::vector<std::unique_ptr<owned_alarm>> owned;
};

TEST_F(AlarmQueue, StartsEmpty)
{
    EXPECT_EQ(q->name, "MainCPU");
    EXPECT_EQ(q->num_pending, 0);
    // CLOCK_MAX and index -1 together mean that nothing is armed.
    EXPECT_EQ(q->next_pending_clk, CLOCK_MAX);
    EXPECT_EQ(q->next_pending_idx, -1);
}

TEST_F(AlarmQueue, EqualClocksKeepTheFirstUntilARescanPicksTheHighestSlot)
{
    alarm *a = make("A")->a;
    alarm *b = make("B")->a;
    alarm *c = make("C")->a;
    alarm_set(a, 100);
    alarm_set(b, 100);
    EXPECT_EQ(q->next_pending_idx, 0) << "a later arming replaces the next slot only for a smaller clock";
    alarm_set(c, 50);
    EXPECT_EQ(q->next_pending_idx, 2);
    // The clocks are now 100, 100 and 200 in slots 0 to 2, so slots 0 and 1 tie and slot 1 is
    // taken.
    alarm_set(c, 200); // the next alarm moves later: rescan, the highest slot among equals wins
    EXPECT_EQ(q->next_pending_clk, 100u);
    EXPECT_EQ(q->next_pending_idx, 1);
    EXPECT_EQ(q->pending[1].a, b);
}

TEST_F(AlarmQueue, ReArmingEarlierMakesTheAlarmNext)
{
    alarm *a = make("A")->a;
    alarm *b = make("B")->a;
    alarm_set(a, 100);
    alarm_set(b, 300);
    alarm_set(b, 50);
    EXPECT_EQ(q->next_pending_clk, 50u);
    EXPECT_EQ(q->pending[q->next_pending_idx].a, b);
    EXPECT_EQ(q->num_pending, 2) << "re-arming an armed alarm takes no new slot";
}

TEST_F(AlarmQueue, CancellingMovesTheLastSlotIntoTheHole)
{
    alarm *a = make("A")->a;
    alarm *b = make("B")->a;
    alarm *c = make("C")->a;
    alarm_set(a, 10);
    alarm_set(b, 20);
    alarm_set(c, 30);
    // C moves from slot 2 to slot 0, so slot order no longer follows arming order. The cancelled
    // alarm was the next one, so the minimum has to be found again: B with 20 in slot 1.
    alarm_cancel(a);
    EXPECT_EQ(q->num_pending, 2);
    EXPECT_EQ(q->pending[0].a, c);
    EXPECT_EQ(c->pending_idx, 0);
    EXPECT_EQ(a->pending_idx, -1);
    EXPECT_EQ(q->next_pending_clk, 20u);
    EXPECT_EQ(q->pending[q->next_pending_idx].a, b);

    // The next alarm in the last slot follows its move.
    alarm_set(c, 5);
    // The slots now hold C at 5, B at 20 and A at 40.
    alarm_set(a, 40);
    alarm_cancel(b); // slot 1 gets a from slot 2; c in slot 0 stays next
    EXPECT_EQ(q->pending[q->next_pending_idx].a, c);
    alarm_cancel(c);
    EXPECT_EQ(q->pending[q->next_pending_idx].a, a);
    EXPECT_EQ(q->next_pending_clk, 40u);
}

TEST_F(AlarmQueue, CancellingTheOnlyAlarmOrAnUnarmedOneLeavesNothing)
{
    alarm *a = make("A")->a;
    alarm *b = make("B")->a;
    // Cancelling an alarm that was never armed is allowed and changes nothing.
    alarm_cancel(a);
    EXPECT_EQ(q->num_pending, 0);
    alarm_set(a, 10);
    alarm_cancel(b);
    EXPECT_EQ(q->num_pending, 1);
    alarm_cancel(a);
    EXPECT_EQ(q->num_pending, 0);
    EXPECT_EQ(q->next_pending_clk, CLOCK_MAX);
    EXPECT_EQ(q->next_pending_idx, -1);
}

TEST_F(AlarmQueue, DispatchCallsDueAlarmsWithTheirLatenessInClockOrder)
{
    make("A");
    make("B");
    alarm_set(owned[0]->a, 1000);
    alarm_set(owned[1]->a, 990);
    CLOCK clk = 1003;
    alarm_dispatch_due(q, &clk);
    // B comes first for its smaller clock although A holds the lower slot. Lateness is the
    // dispatch clock minus the alarm's own: 1003 - 990 = 13 and 1003 - 1000 = 3.
    EXPECT_EQ(log.names, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(log.late, (std::vector<CLOCK>{13, 3}));
    EXPECT_EQ(q->num_pending, 0);
}

TEST_F(AlarmQueue, AlarmReArmedAtItsOwnClockRunsAgainInTheSameDispatch)
{
    owned_alarm *o = make("A", 1000, 2);
    alarm_set(o->a, 1000);
    alarm *later = make("Later")->a;
    alarm_set(later, 1001);
    CLOCK clk = 1000;
    alarm_dispatch_due(q, &clk);
    EXPECT_EQ(log.names, (std::vector<std::string>{"A", "A", "A"}));
    // Its clock of 1001 is still ahead of the dispatch clock 1000, so it must stay armed.
    EXPECT_TRUE(alarm_is_pending(later));
}

TEST_F(AlarmQueue, ShiftMovesArmedClocksAndLeavesAnEmptyQueueAlone)
{
    // The empty marker must not be shifted, or CLOCK_MAX - 500 would look like an armed clock.
    alarm_queue_shift_clocks(q, 500, -1);
    EXPECT_EQ(q->next_pending_clk, CLOCK_MAX);
    alarm *a = make("A")->a;
    alarm *b = make("B")->a;
    alarm_set(a, 1000);
    alarm_set(b, 2000);
    // The last argument is the direction: 0 changes nothing, -1 subtracts the amount and 1 adds
    // it. The next clock goes from 1000 to 700 and then to 800, in step with the slots.
    alarm_queue_shift_clocks(q, 300, 0);
    EXPECT_EQ(q->next_pending_clk, 1000u);
    alarm_queue_shift_clocks(q, 300, -1);
    EXPECT_EQ(q->pending[0].clk, 700u);
    EXPECT_EQ(q->pending[1].clk, 1700u);
    EXPECT_EQ(q->next_pending_clk, 700u);
    alarm_queue_shift_clocks(q, 100, 1);
    EXPECT_EQ(q->next_pending_clk, 800u);
}

TEST_F(AlarmQueue, FreeUnlinksFromAnyPlaceInTheList)
{
    alarm *a = make("A")->a;
    alarm *b = make("B")->a;
    alarm *c = make("C")->a;
    alarm_set(b, 10);
    // New alarms go to the head, so the list is C, B, A and B is in the middle. Freeing an armed
    // alarm also gives up its slot.
    alarm_free(b);
    alarm_free(nullptr);
    EXPECT_EQ(q->num_pending, 0);
    EXPECT_EQ(q->alarms, c);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->prev, c);
    alarm_free(c);
    EXPECT_EQ(q->alarms, a);
    EXPECT_EQ(a->prev, nullptr);
}

void never_called(CLOCK, void *) {}

TEST(AlarmQueueLimit, The257thArmingIsAFatalError)
{
    alarm_queue *q = alarm_queue_create("Full");
    std::vector<alarm *> alarms;
    for (int i = 0; i < 257; i++) {
        alarms.push_back(alarm_create(q, ("A" + std::to_string(i)).c_str(), never_called, nullptr));
    }
    for (int i = 0; i < 256; i++) {
        alarm_set(alarms[i], 1000 + i);
    }
    EXPECT_EQ(q->num_pending, 256);
    alarm_set(alarms[10], 5); // already armed: never counts against the limit
    EXPECT_EQ(q->next_pending_clk, 5u);
    // The death test runs the statement in a child process, so the queue here still holds 256
    // alarms and can be freed afterwards.
    EXPECT_DEATH(alarm_set(alarms[256], 1), "alarm_set\\(\\): Too many alarms set!(.|\n)*queue `Full' is full");
    alarm_queue_free(q);
}

} // namespace
} // namespace ktr
