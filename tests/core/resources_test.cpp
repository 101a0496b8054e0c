// Tests of the settings store: lookup, setters, netplay rules, bulk operations, packed values.
#include "core/resources.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/network.h"

namespace {

using namespace ktr;

int rate = 0;
int buffer_size = 0;
int locked = 0;
// Owned copy made by set_text; TearDown frees and clears it so that the next test starts from
// null.
char *file_name = nullptr;
// The call counters let a test tell a change refused by the store itself, where no setter runs,
// from one refused by the setter.
int rate_calls = 0;
int text_calls = 0;

int set_rate(int v, void *)
{
    ++rate_calls;
    // The refusal comes before the store, so a rejected value leaves the old rate in place, but
    // the call is still counted.
    if (v < 0) {
        return -1;
    }
    rate = v;
    return 0;
}
// Needs the address of the target variable as the row's last field; a null there would be written
// through.
int set_plain(int v, void *param)
{
    *static_cast<int *>(param) = v;
    return 0;
}
int set_text(const char *v, void *)
{
    ++text_calls;
    free(file_name);
    file_name = v != nullptr ? strdup(v) : nullptr;
    return 0;
}

// One row for each kind of netplay relevance: not shared, shared, and locked. The 7 in the Locked
// row is the value forced when netplay opens, as against its factory value 5. A row with a null
// name ends the table.
const resource_int_decl ints[] = {
    {"SoundSampleRate", 44100, RES_EVENT_NO, 0, &rate, set_rate, nullptr},
    {"SoundBufferSize", 100, RES_EVENT_SAME, 0, &buffer_size, set_plain, &buffer_size},
    {"Locked", 5, RES_EVENT_STRICT, 7, &locked, set_plain, &locked},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};
const resource_string_decl strings[] = {
    {"LogFileName", "", RES_EVENT_NO, nullptr, &file_name, set_text, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rate_calls = text_calls = 0;
        // The store must exist before the tables are declared, and the factory pass covers what
        // has been declared by then.
        resource_setup("C64");
        ASSERT_EQ(resource_declare_ints(ints), 0);
        ASSERT_EQ(resource_declare_strings(strings), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }
    void TearDown() override
    {
        resource_teardown();
        free(file_name);
        file_name = nullptr;
    }
};

TEST_F(ResourcesTest, NamesMatchIgnoringCaseAndFactoryValuesAreApplied)
{
    int v = 0;
    // All three spellings must reach the same entry.
    for (const char *name : {"SoundSampleRate", "soundsamplerate", "SOUNDSAMPLERATE"}) {
        ASSERT_EQ(resource_fetch_int(name, &v), 0) << name;
        EXPECT_EQ(v, 44100);
    }
    EXPECT_EQ(resource_type_of("logfilename"), RES_STRING);
    EXPECT_EQ(resource_type_of("Nothing"), -1);
    const char *t = nullptr;
    ASSERT_EQ(resource_fetch_string("LogFileName", &t), 0);
    EXPECT_STREQ(t, "");
    // Fetching a text setting as an integer fails just like an unknown name; nothing is converted.
    EXPECT_EQ(resource_fetch_int("LogFileName", &v), -1);
    EXPECT_EQ(resource_fetch_int("Nothing", &v), -1);
    EXPECT_EQ(resource_section_name(), std::string("C64"));
}

TEST_F(ResourcesTest, AssignGoesThroughTheSetterAndChecksTypes)
{
    EXPECT_EQ(resource_assign_int("soundsamplerate", 22050), 0);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(resource_assign_int("SoundSampleRate", -3), -1);
    // The setter's refusal is passed on as -1, and the earlier 22050 survives.
    EXPECT_EQ(rate, 22050);

    rate_calls = 0;
    // A type mismatch is caught before the setter runs, even though the text holds a number.
    // Converting text is the job of resource_assign_from_text.
    EXPECT_EQ(resource_assign_string("SoundSampleRate", "8000"), -1);
    EXPECT_EQ(rate_calls, 0);
    EXPECT_EQ(resource_assign_int("LogFileName", 3), -1);
    EXPECT_EQ(resource_assign_int("Nothing", 3), -1);

    EXPECT_EQ(resource_assign_value("LogFileName", resource_value("a.log")), 0);
    EXPECT_STREQ(file_name, "a.log");
    // The name is built from the format first: "Sound%sRate" with "Sample" gives SoundSampleRate.
    EXPECT_EQ(resource_assign_int_fmt("Sound%sRate", 11025, "Sample"), 0);
    EXPECT_EQ(rate, 11025);
    int v = 0;
    EXPECT_EQ(resource_fetch_int_fmt("Sound%sRate", &v, "Sample"), 0);
    EXPECT_EQ(v, 11025);
}

TEST_F(ResourcesTest, TextsWithControlCharactersAreRefused)
{
    // SetUp already ran the setter for the factory text, so the count restarts here. It must stay
    // 0, because control characters, tab included, are refused before the setter is reached.
    text_calls = 0;
    EXPECT_EQ(resource_assign_string("LogFileName", "a\nb"), -1);
    EXPECT_EQ(resource_assign_from_text("LogFileName", "a\rb"), -1);
    EXPECT_EQ(resource_assign_string("LogFileName", "tab\there"), -1);
    EXPECT_EQ(text_calls, 0);
    EXPECT_STREQ(file_name, "");
}

TEST_F(ResourcesTest, FromTextConvertsLikeAtoi)
{
    // Leading blanks and trailing letters are tolerated, and text without digits counts as 0.
    struct { const char *text; int value; } cases[] = {
        {"  -12abc", -12}, {"+7", 7}, {"x", 0}, {"", 0}, {"48000", 48000},
    };
    for (const auto &c : cases) {
        // "  -12abc" does convert, to -12, but set_rate rejects negatives, so the expected result
        // is -1 and the stored rate is not compared.
        EXPECT_EQ(resource_assign_from_text("SoundSampleRate", c.text), c.value < 0 ? -1 : 0) << c.text;
        if (c.value >= 0) {
            EXPECT_EQ(rate, c.value) << c.text;
        }
    }
    EXPECT_EQ(resource_assign_from_text("LogFileName", "x.log"), 0);
    EXPECT_STREQ(file_name, "x.log");
}

TEST_F(ResourcesTest, FlipBoolAndReapply)
{
    // Any non-zero value counts as true, so 5 flips to 0 and not to some other non-zero number.
    // The next flip gives 1, and a null output pointer is accepted.
    resource_assign_int("SoundBufferSize", 5);
    int v = -1;
    EXPECT_EQ(resource_flip_bool("SoundBufferSize", &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(buffer_size, 0);
    EXPECT_EQ(resource_flip_bool("SoundBufferSize", nullptr), 0);
    EXPECT_EQ(buffer_size, 1);
    EXPECT_EQ(resource_flip_bool("LogFileName", &v), -1);
    EXPECT_EQ(resource_flip_bool("Nothing", &v), -1);

    rate_calls = 0;
    // Reapplying runs the setter once although the value has not changed.
    EXPECT_EQ(resource_reapply("SoundSampleRate"), 0);
    EXPECT_EQ(rate_calls, 1);
    EXPECT_EQ(resource_reapply("Nothing"), -1);
}

TEST_F(ResourcesTest, NetplayLocksStrictAndAppliesPropagatedSettingsWhileWaiting)
{
    // A real server waiting on the loopback address (the port the host picks); how propagated
    // settings travel over a link is tested with the netplay layer (network_test).
    ASSERT_EQ(network_register_resources(), 0);
    ASSERT_EQ(resource_assign_int("NetworkServerPort", 0), 0);
    ASSERT_EQ(network_open_server(), 0);
    ASSERT_EQ(network_current_mode(), NETWORK_SERVER);
    // Opening the server forced the strict values.
    EXPECT_EQ(locked, 7);
    // A locked setting gives -2 while netplay is in use, which sets it apart from the -1 of an
    // unknown name or wrong type.
    EXPECT_EQ(resource_assign_int("Locked", 1), -2);
    EXPECT_EQ(resource_flip_bool("Locked", nullptr), -2);
    EXPECT_EQ(locked, 7);
    // Waiting for a client is not a link: propagated settings still change at once.
    EXPECT_EQ(resource_assign_int("SoundBufferSize", 3), 0);
    EXPECT_EQ(buffer_size, 3);
    // The link has to be closed before the locked setting is tried again; an open server would
    // still refuse it.
    EXPECT_EQ(network_close_link(), 0);
    network_shutdown();

    // Back to idle: the strict setting may change again.
    EXPECT_EQ(resource_assign_int("Locked", 1), 0);
    EXPECT_EQ(locked, 1);

    // Executing an event list applies a packed value, without the relevance rules.
    std::vector<uint8_t> packed = resource_pack_value("SoundBufferSize");
    ASSERT_EQ(packed.size(), 20u);
    // Moving the setting away from 3 makes the effect of applying the record visible.
    EXPECT_EQ(resource_assign_int("SoundBufferSize", 1000), 0);
    EXPECT_EQ(resource_apply_packed(packed.data(), packed.size()), 0);
    EXPECT_EQ(buffer_size, 3);

    // The netplay layer asks which settings are shared machine state.
    EXPECT_EQ(resource_event_relevance("soundbuffersize"), RES_EVENT_SAME);
    EXPECT_EQ(resource_event_relevance("LogFileName"), RES_EVENT_NO);
    EXPECT_EQ(resource_event_relevance("Locked"), RES_EVENT_STRICT);
    EXPECT_EQ(resource_event_relevance("NoSuchSetting"), -1);
}

// The store asks only the guard it was given: what each state of netplay does to a shared and to a
// locked setting.
bool fake_connected = false;
bool fake_in_use = false;
int fake_send_result = 0;
std::vector<std::vector<uint8_t>> fake_sent;

TEST_F(ResourcesTest, TheInstalledNetplayGuardDecidesWhereAChangeGoes)
{
    resource_netplay_guard guard;
    guard.peer_connected = [] { return fake_connected; };
    guard.in_use = [] { return fake_in_use; };
    guard.send_setting = [](const uint8_t *packed, std::size_t size) {
        // The bytes are copied, so the later comparison does not depend on how long the sender's
        // buffer lives.
        fake_sent.emplace_back(packed, packed + size);
        return fake_send_result;
    };
    struct row {
        const char *what;
        bool connected, in_use;
        int send_result;
        const char *name;
        int expect_result, expect_value, expect_sent;
    };
    // An expected value of 9 means the change was applied here; 100 and 5 are the factory values
    // and mean it was not. While connected, a shared setting is only sent and stays unchanged
    // locally, even when the send succeeds.
    const row rows[] = {
        {"idle: shared applies", false, false, 0, "SoundBufferSize", 0, 9, 0},
        {"idle: locked applies", false, false, 0, "Locked", 0, 9, 0},
        {"server waiting: locked refuses", false, true, 0, "Locked", -2, 5, 0},
        {"server waiting: shared applies", false, true, 0, "SoundBufferSize", 0, 9, 0},
        {"connected: shared travels", true, true, 0, "SoundBufferSize", 0, 100, 1},
        {"connected: refused send fails", true, true, -1, "SoundBufferSize", -1, 100, 1},
        {"connected: unshared applies", true, true, 0, "SoundSampleRate", 0, 9, 0},
    };
    for (const row &r : rows) {
        // The factory values go in while no guard is installed. The flags still hold the previous
        // row's state, and under a connected guard this pass would be subject to the netplay
        // rules.
        ASSERT_EQ(resource_apply_factory_all(), 0);
        resource_set_netplay_guard(guard);
        fake_connected = r.connected;
        fake_in_use = r.in_use;
        fake_send_result = r.send_result;
        fake_sent.clear();
        EXPECT_EQ(resource_assign_int(r.name, 9), r.expect_result) << r.what;
        int v = -1;
        ASSERT_EQ(resource_fetch_int(r.name, &v), 0);
        EXPECT_EQ(v, r.expect_value) << r.what;
        // This check must stop the test on a mismatch, since fake_sent[0] is read below.
        ASSERT_EQ(static_cast<int>(fake_sent.size()), r.expect_sent) << r.what;
        if (r.expect_sent) {
            // The new value travels packed: the name, 0, then 9 as 4 bytes little-endian.
            std::vector<uint8_t> expect(r.name, r.name + std::strlen(r.name) + 1);
            expect.insert(expect.end(), {9, 0, 0, 0});
            EXPECT_EQ(fake_sent[0], expect) << r.what;
        }
        // An empty guard switches netplay off, so the next row's reset and the other tests are
        // unaffected.
        resource_set_netplay_guard({});
    }
    // Without a guard there is no netplay: even a locked setting changes.
    EXPECT_EQ(resource_assign_int("Locked", 3), 0);
    EXPECT_EQ(locked, 3);
}

TEST_F(ResourcesTest, PackedValues)
{
    resource_assign_string("LogFileName", "x");
    std::vector<uint8_t> p = resource_pack_value("LogFileName");
    // A packed text is the name, a zero, the text, and a closing zero.
    std::vector<uint8_t> expect = {'L', 'o', 'g', 'F', 'i', 'l', 'e', 'N', 'a', 'm', 'e', 0, 'x', 0};
    EXPECT_EQ(p, expect);
    resource_assign_string("LogFileName", "y");
    EXPECT_EQ(resource_apply_packed(p.data(), p.size()), 0);
    EXPECT_STREQ(file_name, "x");

    // Malformed and unknown records from a peer do no harm.
    const uint8_t unknown[] = {'Z', 0, 1, 2, 3, 4};
    // A well-formed record with an unknown name is skipped and reported as success, unlike the
    // damaged ones below.
    EXPECT_EQ(resource_apply_packed(unknown, sizeof unknown), 0);
    // Without a zero the name has no end, so the record is refused.
    const uint8_t no_zero[] = {'S', 'o'};
    EXPECT_EQ(resource_apply_packed(no_zero, sizeof no_zero), -1);
    std::vector<uint8_t> short_int = resource_pack_value("SoundSampleRate");
    // One byte short leaves only 3 of the 4 value bytes.
    EXPECT_EQ(resource_apply_packed(short_int.data(), short_int.size() - 1), -1);
    std::vector<uint8_t> unterminated = p;
    // Dropping the closing zero leaves the text unterminated, which is refused rather than read
    // past the end.
    unterminated.pop_back();
    EXPECT_EQ(resource_apply_packed(unterminated.data(), unterminated.size()), -1);
}

void collect(void *list, int type, const uint8_t *data, std::size_t size)
{
    // The caller passes the address of its vector as the untyped first argument, so this cast must
    // name the same type.
    auto *out = static_cast<std::vector<std::pair<int, std::size_t>> *>(list);
    (void)data;
    out->emplace_back(type, size);
}

TEST_F(ResourcesTest, DumpRelevantListsPropagatedSettingsThenEnd)
{
    std::vector<std::pair<int, std::size_t>> list;
    resource_dump_relevant(&list, collect);
    // Of the four settings only SoundBufferSize is shared; unshared and locked ones are left out.
    // The second item is the end mark, with type 0 and no data.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::make_pair(16, std::size_t{20}));
    EXPECT_EQ(list[1], std::make_pair(0, std::size_t{0}));
}

// Common target for rows whose stored value does not matter to the test.
int dummy = 0;

TEST(ResourcesDeclare, InconsistentRowStopsTheTableKeepingEarlierRows)
{
    resource_setup("C64");
    // Third has no setter and is therefore inconsistent. Fourth is valid but comes after it, so it
    // is not declared, and the count stays at 2.
    const resource_int_decl bad[] = {
        {"First", 1, 0, 0, &dummy, set_plain, &dummy},
        {"Second", 2, 0, 0, &dummy, set_plain, &dummy},
        {"Third", 3, 0, 0, &dummy, nullptr, nullptr},
        {"Fourth", 4, 0, 0, &dummy, set_plain, &dummy},
        {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    };
    EXPECT_EQ(resource_declare_ints(bad), -1);
    EXPECT_EQ(resource_type_of("First"), RES_INTEGER);
    EXPECT_EQ(resource_type_of("Second"), RES_INTEGER);
    EXPECT_EQ(resource_type_of("Third"), -1);
    EXPECT_EQ(resource_type_of("Fourth"), -1);
    EXPECT_EQ(resource_count(), 2u);
    resource_teardown();
}

int newer = 0;

TEST(ResourcesDeclare, DuplicateNameFindsTheNewerEntryAndFactoryStopsOnRefusal)
{
    resource_setup("C64");
    // The two names differ only in case and so collide on lookup. Separate target variables show
    // which entry was reached.
    const resource_int_decl a[] = {{"Same", 1, 0, 0, &dummy, set_plain, &dummy}, {}};
    const resource_int_decl b[] = {{"same", 2, 0, 0, &newer, set_plain, &newer},
                                   {"Refuses", -1, 0, 0, &rate, set_rate, nullptr}, {}};
    resource_declare_ints(a);
    resource_declare_ints(b);
    // The factory value -1 of Refuses is rejected by set_rate, which makes the whole pass report
    // failure.
    EXPECT_EQ(resource_apply_factory_all(), -1);
    EXPECT_EQ(resource_assign_int("SAME", 9), 0);
    EXPECT_EQ(newer, 9);
    // The older entry is shadowed for lookup by name but still holds its place by index.
    EXPECT_EQ(resource_name_at(0), std::string("Same"));
    // Growth beyond the first capacity keeps every entry reachable.
    static int many[300];
    static std::vector<std::string> names;
    std::vector<resource_int_decl> rows;
    for (int i = 0; i < 300; ++i) {
        names.push_back("Many" + std::to_string(i));
    }
    // The pointers are taken in a second loop, after names has stopped growing. Growth can move
    // the strings, and a c_str() taken earlier could then dangle.
    for (int i = 0; i < 300; ++i) {
        rows.push_back({names[i].c_str(), i, 0, 0, &many[i], set_plain, &many[i]});
    }
    // The empty row ends the table; without it the declaration would read past the vector.
    rows.push_back({});
    EXPECT_EQ(resource_declare_ints(rows.data()), 0);
    int v = -1;
    // The last row is looked up in another case, so it must be found by hash after the store has
    // grown.
    EXPECT_EQ(resource_fetch_int("many299", &v), 0);
    resource_teardown();
    EXPECT_EQ(resource_type_of("Same"), -1);
}

TEST(ResourcesHash, MatchesTheShiftCycle)
{
    // Hand-computed for "ab": 'a' ^ ('b' << 1).
    EXPECT_EQ(resource_name_hash("ab"), (0x61u ^ (0x62u << 1)) & 0x3FFu);
    // Equal hashes for both cases are what lets lookup ignore case.
    EXPECT_EQ(resource_name_hash("AB"), resource_name_hash("ab"));
    EXPECT_LT(resource_name_hash("SoundSampleRate"), 1024u);
}

} // namespace
