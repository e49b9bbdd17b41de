#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mail/check_result.h"
#include "mail/message_slots.h"
#include "unit/test_state.h"

namespace {

class MessageSlots : public FreshState {
protected:
    // Account 0 is activated after the base class has set up the state, since Activate writes into
    // app.
    void SetUp() override
    {
        FreshState::SetUp();
        Activate(0);
    }

    void Activate(int account) { settings->accounts[account].active = 1; }

    // Applies a list of the ids first..last (numbers equal to the ids).
    void List(int account, int first, int last)
    {
        ListWindow window;
        ListedMessage listed[MAX_MESSAGES];
        BeginListWindow(&window, listed, AccountShare());
        for (int n = first; n <= last; n++)
            AddListLine(&window, (std::to_string(n) + " id-" + std::to_string(n)).c_str());
        tray_model->account_runtime[account].has_new_mail = 0;
        ApplyListedMessages(account, &window);
    }

    // Without a filter all present messages of the account count; setting both filters would match
    // none.
    std::vector<int> Tracked(int account, bool quiet_only = false, bool loud_only = false)
    {
        std::vector<int> numbers;
        for (int i = 0; i < MAX_MESSAGES; i++) {
            const MessageSlot &slot = message_table[i];
            if (slot.present && slot.account == account && (!quiet_only || slot.quiet) &&
                (!loud_only || !slot.quiet))
                numbers.push_back((int)slot.number);
        }
        // A message takes whatever slot is free, so table order says nothing about message
        // numbers.
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // Plays the part of the fetch that follows a check: with the flags cleared, a fresh slot after
    // the next list is one that this list added.
    void MarkFetched(int account)
    {
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].account == account)
                message_table[i].fresh = 0;
    }

    static std::vector<int> Range(int first, int last)
    {
        std::vector<int> numbers;
        for (int n = first; n <= last; n++)
            numbers.push_back(n);
        return numbers;
    }
};

TEST_F(MessageSlots, FindMessageSlotMatchesAccountAndTheWholeId)
{
    strcpy(message_table[3].uidl, "abc");
    message_table[3].account = 1;
    message_table[3].present = 1;
    // Slot 5 is not marked present and is still found, so a lookup by id does not ask whether the
    // message is listed.
    strcpy(message_table[5].uidl, std::string(70, 'x').c_str());
    message_table[5].account = 0;
    EXPECT_EQ(FindMessageSlot(0, 1, "abc", 0), 3);
    EXPECT_EQ(FindMessageSlot(0, 0, "abc", 0), SLOT_NONE);
    EXPECT_EQ(FindMessageSlot(0, 0, std::string(70, 'x').c_str(), 0), 5);
    EXPECT_EQ(FindMessageSlot(0, 0, std::string(69, 'x').c_str(), 0), SLOT_NONE);
    EXPECT_EQ(FindMessageSlot(0, 0, std::string(70, 'x').c_str(), 7), SLOT_NONE);
    EXPECT_EQ(FindMessageSlot(0, 1, "ABC", 0), SLOT_NONE);
    EXPECT_EQ(FindMessageSlot(1, 0, 0, 0), 0);
    // With 1 as the first argument the search is for a free slot. Setting present alone fills the
    // table, although most ids are still empty: a slot is free by its present flag, not by its id.
    for (int i = 0; i < MAX_MESSAGES; i++)
        message_table[i].present = 1;
    EXPECT_EQ(FindMessageSlot(1, 0, 0, 0), SLOT_NONE);
}

// Ids that share a long first part are still told apart: ids of 60
// characters that differ after 50, and ids of 300 that differ only in the
// last character.
TEST_F(MessageSlots, IdsThatShareALongPrefixAreDifferentMessages)
{
    struct Case {
        std::string prefix;
        std::string suffix;
    } cases[] = {
        {std::string(50, 'p'), std::string(9, 's')},
        {std::string(299, 'q'), ""},
    };
    for (const Case &c : cases) {
        TestStateEnd();
        TestStateBegin();
        Activate(0);
        for (int round = 0; round < 2; round++) {
            ListWindow window;
            ListedMessage listed[MAX_MESSAGES];
            BeginListWindow(&window, listed, AccountShare());
            for (int n = 1; n <= 5; n++)
                ASSERT_TRUE(AddListLine(&window, (std::to_string(n) + " " + c.prefix + (char)('a' + n) +
                                                  c.suffix).c_str()));
            tray_model->account_runtime[0].has_new_mail = 0;
            ApplyListedMessages(0, &window);
            EXPECT_EQ(Tracked(0), Range(1, 5)) << c.prefix.size();
            int fresh = 0;
            for (int i = 0; i < MAX_MESSAGES; i++)
                fresh += message_table[i].fresh;
            // The second list of the same ids finds all five known.
            EXPECT_EQ(fresh, round == 0 ? 5 : 0);
            EXPECT_EQ(tray_model->account_runtime[0].has_new_mail != 0, round == 0);
            MarkFetched(0);
        }
    }
}

TEST_F(MessageSlots, FirstListIsAllNewAndALaterListRefreshesOnly)
{
    List(0, 1, 3);
    EXPECT_EQ(Tracked(0, false, true), Range(1, 3));
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(message_table[i].fresh);
        EXPECT_TRUE(message_table[i].visible);
    }
    MarkFetched(0);
    List(0, 1, 3);
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(Tracked(0), Range(1, 3));
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(message_table[i].fresh);
}

TEST_F(MessageSlots, BigMailboxTracksItsNewestMessagesAndFollowsNewMail)
{
    List(0, 1, 5000);
    EXPECT_EQ(Tracked(0), Range(4901, 5000));
    MarkFetched(0);
    List(0, 1, 5001);
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(Tracked(0), Range(4902, 5001));
    int fresh = 0;
    for (int i = 0; i < MAX_MESSAGES; i++)
        fresh += message_table[i].fresh;
    EXPECT_EQ(fresh, 1);
}

TEST_F(MessageSlots, DeletedNewestMailLetsOlderMailInQuietly)
{
    List(0, 1, 300);
    MarkFetched(0);
    List(0, 1, 290);
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(Tracked(0), Range(191, 290));
    EXPECT_EQ(Tracked(0, true), Range(191, 200));
}

TEST_F(MessageSlots, SharesFollowTheActiveAccountsWithoutAnnouncingTwice)
{
    List(0, 1, 5000);
    MarkFetched(0);
    Activate(1);
    List(0, 1, 5000);
    EXPECT_EQ(Tracked(0), Range(4951, 5000));
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    List(1, 1, 70);
    EXPECT_EQ(Tracked(1), Range(21, 70));
    MarkFetched(1);

    settings->accounts[1].active = 0;
    List(0, 1, 5000);
    EXPECT_TRUE(Tracked(1).empty());
    EXPECT_EQ(Tracked(0), Range(4901, 5000));
    EXPECT_EQ(Tracked(0, true), Range(4901, 4950));
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
}

TEST_F(MessageSlots, NoFreeSlotLeavesTheMessageUntrackedAndOverwritesNothing)
{
    // Slots held by another active account's share that the table cannot spare.
    Activate(1);
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot &slot = message_table[i];
        slot.account = 1;
        slot.present = 1;
        slot.number = (uint32_t)i + 1;
        snprintf(slot.uidl, sizeof slot.uidl, "other-%d", i);
    }
    List(0, 1, 2);
    EXPECT_TRUE(Tracked(0).empty());
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_STREQ(message_table[99].uidl, "other-99");
}

// Account 1 holds all 100 slots when account 2 becomes active: the cycle's
// start gives account 2 its share before either is checked, so its first
// check tracks and announces its three messages.
TEST_F(MessageSlots, ANewlyActiveAccountGetsItsShareAtTheCycleStart)
{
    List(0, 1, 5000);
    MarkFetched(0);
    ASSERT_EQ(Tracked(0).size(), 100u);
    for (int i = 0; i < MAX_MESSAGES; i++)
        message_table[i].menu_id = FIRST_MESSAGE_COMMAND + i;
    Activate(1);

    ReleaseSlotsAboveShare();
    EXPECT_EQ(Tracked(0), Range(4951, 5000));
    int released_with_item = 0;
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].uidl[0] == '\0' && message_table[i].menu_id != 0)
            released_with_item++;
    EXPECT_EQ(released_with_item, 50);

    List(1, 1, 3);
    EXPECT_EQ(Tracked(1, false, true), Range(1, 3));
    EXPECT_TRUE(tray_model->account_runtime[1].has_new_mail);
    // Within its share nothing more goes.
    ReleaseSlotsAboveShare();
    EXPECT_EQ(Tracked(0).size(), 50u);
    EXPECT_EQ(Tracked(1).size(), 3u);
}

TEST_F(MessageSlots, ReleasedSlotKeepsItsMenuItemForTheMenuCode)
{
    List(0, 1, 2);
    message_table[0].menu_id = 66;
    MarkFetched(0);
    // Slot 2 is free as well, but message 3 lands in slot 0: the slot of message 1 is released
    // before a place for the new one is looked for.
    List(0, 2, 3);
    EXPECT_EQ(Tracked(0), Range(2, 3));
    // Message 1 left: its slot now holds message 3 and the menu code still
    // has item 66 to remove.
    EXPECT_STREQ(message_table[0].uidl, "id-3");
    EXPECT_EQ(message_table[0].menu_id, 66);
}

// An IMAP check's result for the ids given (oldest first), each header
// with a From of its own, applied as the window thread applies it.
struct ImapCheckRun {
    uint32_t news_counted;   // as CountNewMessages foresaw it
    uint32_t announced;
    std::vector<std::string> shown;
};

ImapCheckRun ApplyImapCheck(int account, uint64_t uidvalidity, const std::vector<std::string> &ids)
{
    std::unique_ptr<CheckResult> result(new CheckResult());
    BeginCheckResult(result.get(), account);
    ListWindow window;
    ListedMessage listed[MAX_MESSAGES];
    BeginListWindow(&window, listed, AccountShare());
    for (size_t n = 0; n < ids.size(); n++)
        AddListLine(&window, (std::to_string(n + 1) + " " + ids[n]).c_str());
    NoteListedWindow(result.get(), &window);
    result->uidvalidity = uidvalidity;
    for (uint32_t p = 0; p < result->listed_count; p++) {
        HeaderScan *scan = NextFetchedHeader(result.get(), &result->listed[p]);
        std::string from = "From: Sender " + std::string(result->listed[p].uidl);
        ScanHeaderLine(scan, from.c_str(), (uint32_t)from.size(), 0);
        ScanHeaderLine(scan, "", 0, 0);
        KeepFetchedHeader(result.get());
    }
    ImapCheckRun run;
    run.news_counted = CountNewMessages(result.get());
    new_visible_count = 0;
    ApplyCheckResult(result.get());
    run.announced = new_visible_count;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot &slot = message_table[i];
        if (slot.present && slot.account == account && slot.visible)
            run.shown.push_back(slot.uidl);
        if (slot.present && slot.account == account && (slot.announce || slot.notify))
            EXPECT_TRUE(slot.announce && !slot.quiet) << slot.uidl;
    }
    std::sort(run.shown.begin(), run.shown.end());
    return run;
}

// A mailbox that numbered its messages anew (another UIDVALIDITY than the
// ids the program holds, in its slots or from the last run) has its unread
// mail shown and not announced; the old ids are let go. The same validity,
// a first check, another account's ids and POP3 ids keep the usual rule.
TEST_F(MessageSlots, AnotherUidValidityTakesTheUnreadMailInQuietly)
{
    struct Case {
        const char *what;
        std::vector<std::string> slots;        // account 0's, header read, before the check
        std::vector<std::string> remembered;   // from the last run
        std::vector<std::string> other_account;
        uint64_t uidvalidity;                  // 0: a POP3 list
        std::vector<std::string> listed;
        uint32_t announced;
    } cases[] = {
        {"first check", {}, {}, {}, 7, {"7.1", "7.2"}, 2},
        {"same validity, one new", {"7.1", "7.2"}, {}, {}, 7, {"7.1", "7.2", "7.3"}, 1},
        {"new validity", {"7.1", "7.2"}, {}, {}, 8, {"8.1", "8.2"}, 0},
        {"new validity, more mail", {"7.1"}, {}, {}, 8, {"8.1", "8.2", "8.3"}, 0},
        {"validity a prefix of the old", {"70.1"}, {}, {}, 7, {"7.1", "7.2"}, 0},
        {"old validity a prefix of the new", {"7.1"}, {}, {}, 70, {"70.1"}, 0},
        {"after a restart, new validity", {}, {"7.1", "7.2"}, {}, 9, {"9.1", "9.2"}, 0},
        {"after a restart, same validity", {}, {"7.1"}, {}, 7, {"7.1", "7.2"}, 1},
        {"another account's old ids", {}, {}, {"7.1", "7.2"}, 8, {"8.1", "8.2"}, 2},
        {"POP3 ids that look alike", {"7.1"}, {}, {}, 0, {"8.1", "8.2"}, 2},
        {"known ids of another form", {"abc.1", "7.x"}, {}, {}, 8, {"8.1"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestStateEnd();
        TestStateBegin();
        Activate(0);
        Activate(1);
        CopyText(settings->accounts[0].server, SERVER_SIZE, "imap.example.test");
        CopyText(settings->accounts[0].user, USER_SIZE, "ann");
        auto fill = [](int account, const std::vector<std::string> &ids) {
            ListWindow window;
            ListedMessage listed[MAX_MESSAGES];
            BeginListWindow(&window, listed, AccountShare());
            for (size_t n = 0; n < ids.size(); n++)
                AddListLine(&window, (std::to_string(n + 1) + " " + ids[n]).c_str());
            ApplyListedMessages(account, &window);
            for (int i = 0; i < MAX_MESSAGES; i++)
                if (message_table[i].account == account)
                    message_table[i].fresh = 0;
        };
        fill(0, c.slots);
        fill(1, c.other_account);
        for (size_t r = 0; r < c.remembered.size(); r++)
            CopyText(tray_model->remembered[0][r].uidl, UIDL_SIZE, c.remembered[r].c_str());
        tray_model->remembered_count[0] = (uint32_t)c.remembered.size();

        ImapCheckRun run = ApplyImapCheck(0, c.uidvalidity, c.listed);
        std::vector<std::string> listed = c.listed;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(run.shown, listed);
        EXPECT_EQ(run.announced, c.announced);
        EXPECT_EQ(run.news_counted, c.announced);
        EXPECT_EQ(tray_model->account_runtime[0].has_new_mail != 0, c.announced != 0);
        EXPECT_EQ(tray_model->remembered_count[0], 0u) << "the last run's ids were kept";
        EXPECT_EQ(Tracked(1).size(), c.other_account.size());
        // The next check of the same ids announces nothing either way.
        EXPECT_EQ(ApplyImapCheck(0, c.uidvalidity, c.listed).announced, 0u);
    }
}

}  // namespace
