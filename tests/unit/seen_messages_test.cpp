#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mail/message_slots.h"
#include "mail/seen_messages.h"
#include "unit/test_state.h"

namespace {

class SeenMessages : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        for (int a : {0, 1}) {
            settings->accounts[a].active = 1;
            CopyText(settings->accounts[a].server, SERVER_SIZE, a ? "pop.two" : "pop.one");
            CopyText(settings->accounts[a].user, USER_SIZE, a ? "bob" : "ann");
        }
    }

    // One check's list of the ids given (numbers in list order), with the
    // headers then read as the check would.
    void List(int account, const std::vector<std::string> &ids)
    {
        ListWindow window;
        ListedMessage listed[MAX_MESSAGES];
        BeginListWindow(&window, listed, AccountShare());
        for (size_t n = 0; n < ids.size(); n++)
            AddListLine(&window, (std::to_string(n + 1) + " " + ids[n]).c_str());
        tray_model->account_runtime[account].has_new_mail = 0;
        ApplyListedMessages(account, &window);
        NoteListedMessages(account, &window);
    }

    // Clears fresh on the account's present slots. Without this step the formatted text leaves the
    // messages out, as a slot that is still fresh has never been announced.
    void ReadHeaders(int account)
    {
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].account == account && message_table[i].present)
                message_table[i].fresh = 0;
    }

    MessageSlot *Slot(int account, const char *id)
    {
        // As a list gives it: the kept characters and the hash of the whole.
        char kept[UIDL_SIZE];
        CopyTextN(kept, sizeof kept, id, strlen(id));
        // The hash covers the whole id, so two long ids with the same kept characters still lead
        // to different slots.
        int index = FindMessageSlot(0, account, kept, IdHash(id, strlen(id)));
        return index == SLOT_NONE ? nullptr : &message_table[index];
    }

    std::string Format(int account)
    {
        char text[SEEN_TEXT_SIZE];
        FormatSeenMessages(account, text, sizeof text);
        return text;
    }

    // What a new start finds: fresh blocks, the same settings.
    void Restart()
    {
        Account accounts[MAX_ACCOUNTS];
        memcpy(accounts, settings->accounts, sizeof accounts);
        TestStateEnd();
        TestStateBegin();
        memcpy(settings->accounts, accounts, sizeof accounts);
    }
};

TEST_F(SeenMessages, AListedAccountIsStoredWithItsHiddenMessagesAndNothingUnread)
{
    EXPECT_EQ(Format(0), "") << "never listed: nothing to store";
    List(0, {"a1", "a2", "a3", "a4"});
    ReadHeaders(0);
    Slot(0, "a2")->visible = 0;
    Slot(0, "a4")->fresh = 1;   // its header could not be read: never announced
    // The heading is server, tab, user, newline; then each entry is V for visible or H for hidden,
    // the id and a closing tab. The fourth message is missing because it is still fresh.
    EXPECT_EQ(Format(0), "pop.one\tann\nVa1\tHa2\tVa3\t");
    EXPECT_EQ(Format(1), "");
}

TEST_F(SeenMessages, AfterARestartKnownMailIsNotNewsAndHiddenMailStaysHidden)
{
    List(0, {"a1", "a2", "a3"});
    ReadHeaders(0);
    Slot(0, "a2")->visible = 0;
    std::string stored = Format(0);
    Restart();
    ASSERT_TRUE(ParseSeenMessages(0, stored.c_str()));
    EXPECT_EQ(Format(0), stored) << "kept as it is until the account is listed";

    List(0, {"a1", "a2", "a3", "a4"});
    for (const char *id : {"a1", "a2", "a3"}) {
        ASSERT_NE(Slot(0, id), nullptr) << id;
        EXPECT_TRUE(Slot(0, id)->quiet) << id;
        EXPECT_TRUE(Slot(0, id)->fresh) << id << ": its header is read again";
    }
    EXPECT_FALSE(Slot(0, "a2")->visible);
    EXPECT_TRUE(Slot(0, "a1")->visible);
    EXPECT_FALSE(Slot(0, "a4")->quiet) << "mail that came while the program was away is news";
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(tray_model->remembered_count[0], 0u);

    // Nothing new: no news.
    ReadHeaders(0);
    stored = Format(0);
    EXPECT_EQ(stored, "pop.one\tann\nVa1\tHa2\tVa3\tVa4\t");
    Restart();
    ASSERT_TRUE(ParseSeenMessages(0, stored.c_str()));
    List(0, {"a1", "a2", "a3", "a4"});
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    // Mail below a remembered message is older mail, taken in quietly; a
    // deleted message is forgotten.
    ReadHeaders(0);
    stored = Format(0);
    Restart();
    ASSERT_TRUE(ParseSeenMessages(0, stored.c_str()));
    List(0, {"old", "a2", "a4"});
    EXPECT_TRUE(Slot(0, "old")->quiet);
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    ReadHeaders(0);
    EXPECT_EQ(Format(0), "pop.one\tann\nVold\tHa2\tVa4\t");
}

// A VIP notice that had not opened when the program ended (Windows said
// the user was busy): the message is kept as still to announce, and the
// next start announces it, though it lies below mail already announced.
TEST_F(SeenMessages, AMessageWhoseNoticeHadNotOpenedIsAnnouncedAfterARestart)
{
    List(0, {"a1", "a2", "a3"});
    ReadHeaders(0);
    Slot(0, "a1")->notify = 1;
    Slot(0, "a2")->notify = 1;
    Slot(0, "a2")->visible = 0;   // hidden since: nothing to announce
    std::string stored = Format(0);
    EXPECT_EQ(stored, "pop.one\tann\nDa1\tHa2\tVa3\t");
    Restart();
    ASSERT_TRUE(ParseSeenMessages(0, stored.c_str()));
    EXPECT_EQ(Format(0), stored) << "kept as it is until the account is listed";

    List(0, {"a1", "a2", "a3"});
    EXPECT_FALSE(Slot(0, "a1")->quiet) << "its notice is still due";
    EXPECT_TRUE(Slot(0, "a1")->visible);
    EXPECT_TRUE(Slot(0, "a2")->quiet);
    EXPECT_TRUE(Slot(0, "a3")->quiet);
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    // Once announced it is stored as any other.
    ReadHeaders(0);
    EXPECT_EQ(Format(0), "pop.one\tann\nVa1\tHa2\tVa3\t");

    // A long id keeps the flag in lower case.
    std::string long_id(100, 'x');
    List(0, {long_id});
    ReadHeaders(0);
    Slot(0, long_id.c_str())->notify = 1;
    stored = Format(0);
    ASSERT_EQ(stored.compare(0, 13, "pop.one\tann\nd"), 0) << stored;
    Restart();
    ASSERT_TRUE(ParseSeenMessages(0, stored.c_str()));
    List(0, {long_id});
    EXPECT_FALSE(Slot(0, long_id.c_str())->quiet);
}

TEST_F(SeenMessages, DamagedOversizedOrForeignTextsMeanNothingKnown)
{
    std::string many = "pop.one\tann\n";
    for (int n = 0; n <= MAX_MESSAGES; n++)
        many += "Vid" + std::to_string(n) + "\t";
    const std::string texts[] = {
        "",
        "junk",
        "pop.one\tann",
        "pop.one\tann\nXa1\t",
        "pop.one\tann\nVa1",
        "pop.one\tann\nV\t",
        "pop.one\tann\nVa 1\t",
        "pop.one\tann\nVa1\tV" + std::string(UIDL_SIZE, 'i') + "\t",
        "pop.one\tann\nVa1\t\n",
        "pop.one\tann\nv00000000000000zza1\t",   // a hash that is not hex
        "pop.one\tann\nv0000000000000000a1\t",   // the 0 of a short id
        "pop.one\tann\nh12ab\t",
        many,
        "pop.other\tann\nVa1\t",      // another server: forgotten
        "pop.one\tanne\nVa1\t",       // another user
        "pop.two\tbob\nVa1\t",        // another account's
    };
    for (const std::string &text : texts) {
        tray_model->remembered_count[0] = 7;
        EXPECT_FALSE(ParseSeenMessages(0, text.c_str())) << text;
        EXPECT_EQ(tray_model->remembered_count[0], 0u) << text;
        List(0, {"a1"});
        EXPECT_FALSE(Slot(0, "a1")->quiet) << text;
        EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail) << text;
        for (int i = 0; i < MAX_MESSAGES; i++)
            ReleaseSlot(&message_table[i]);
    }
    // Exactly as many as the table holds is fine, and bytes above 127 are ids.
    std::string full = "pop.one\tann\n";
    for (int n = 0; n < MAX_MESSAGES; n++)
        full += "Hid\x80\xff" + std::to_string(n) + "\t";
    EXPECT_TRUE(ParseSeenMessages(0, full.c_str()));
    EXPECT_EQ(tray_model->remembered_count[0], (uint32_t)MAX_MESSAGES);
    EXPECT_EQ(Format(0), full);
}

TEST_F(SeenMessages, LongIdsThatShareTheirKeptPartAreRememberedApart)
{
    const std::string prefix(UIDL_SIZE + 10, 'p');
    const std::string seen = prefix + "-seen", hidden = prefix + "-hidden", added = prefix + "-added";
    List(0, {seen, hidden});
    ReadHeaders(0);
    ASSERT_NE(Slot(0, hidden.c_str()), nullptr);
    ASSERT_NE(Slot(0, seen.c_str()), Slot(0, hidden.c_str()));
    Slot(0, hidden.c_str())->visible = 0;
    std::string stored = Format(0);
    EXPECT_EQ(stored.find(prefix), std::string::npos) << "only the kept part is stored";
    Restart();
    ASSERT_TRUE(ParseSeenMessages(0, stored.c_str()));
    EXPECT_EQ(Format(0), stored);

    List(0, {seen, hidden, added});
    ASSERT_NE(Slot(0, seen.c_str()), nullptr);
    ASSERT_NE(Slot(0, hidden.c_str()), nullptr);
    ASSERT_NE(Slot(0, added.c_str()), nullptr);
    EXPECT_TRUE(Slot(0, seen.c_str())->quiet);
    EXPECT_TRUE(Slot(0, seen.c_str())->visible);
    EXPECT_FALSE(Slot(0, hidden.c_str())->visible);
    EXPECT_FALSE(Slot(0, added.c_str())->quiet) << "a new long id is news";
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
}

TEST_F(SeenMessages, IdsTheFormCannotHoldAreLeftOut)
{
    List(0, {"good", "also-good"});
    ReadHeaders(0);
    // Written straight into the slot, since a tab inside an id would end its entry early when read
    // back. The other message is still stored.
    CopyText(Slot(0, "also-good")->uidl, UIDL_SIZE, "bad\tid");
    EXPECT_EQ(Format(0), "pop.one\tann\nVgood\t");
    EXPECT_NE(SeenTextHash(""), 0u);
    EXPECT_NE(SeenTextHash("a"), SeenTextHash("b"));
}

}  // namespace
