// The IMAP check's steps over a check job's own transport against the test
// run's Dovecot: TLS from the first byte and STARTTLS through SChannel, and
// a certificate for another name refused before anything is sent.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mail/check_job.h"
#include "mail/imap_dialogue.h"
#include "mail/imap_peer.h"
#include "mail/pop_exchange.h"
#include "mail/tls_transport.h"
#include "mail/transport.h"
#include "win/support/job_check.h"
#include "win/support/servers.h"
#include "win/support/tls_check.h"

namespace {

const uint32_t WAIT_MS = 20000;

class DovecotImapTls : public TlsCheckTest {
protected:
    void SetUp() override
    {
        TlsCheckTest::SetUp();
        std::string tls = " " + RequiredEnvironment("QUORVEL_DOVECOT_IMAP_TLS") + " ";
        ASSERT_NE(tls.find(" 127.0.0.4 "), std::string::npos) << tls;
        ASSERT_NE(tls.find(" 127.0.0.5 "), std::string::npos) << tls;
    }

    void TearDown() override
    {
        if (socket_ != INVALID_SOCKET) {
            TlsEnd(job_);
            closesocket(socket_);
        }
        TlsCheckTest::TearDown();
    }

    // Account 0's job, connected to address:port.
    bool Connect(const char *server, const char *address, uint16_t port)
    {
        UseAccount(server, "short", SECURITY_TLS);
        job_ = TestCheckJob();
        BuildCheckJob(job_, 0, &settings->accounts[0], &tray_model->account_runtime[0].sign_in, 0, 1,
                      nullptr);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = inet_addr(address);
        if (socket_ == INVALID_SOCKET || connect(socket_, (sockaddr *)&to, sizeof to) != 0)
            return false;
        PopConnectionBegin(job_, (uintptr_t)socket_);
        peer_ = ImapPeerOfJob(job_);
        ImapBeginSession(session_.get(), &peer_, WAIT_MS, 2 * WAIT_MS, 0);
        return true;
    }

    // The protected session's check: the three unread messages of short and their subjects.
    void CheckShort(void)
    {
        ASSERT_TRUE(ImapLogIn(session_.get(), "short", "pw-short", 1)) << session_->failure;
        ASSERT_TRUE(ImapExamineInbox(session_.get())) << session_->failure;
        EXPECT_EQ(session_->exists, 3u);
        ASSERT_TRUE(ImapSearchUnseen(session_.get())) << session_->failure;
        ASSERT_EQ(session_->unread_count, 3u);
        std::unique_ptr<HeaderScan[]> scans(new HeaderScan[MAX_MESSAGES]);
        int32_t found[MAX_MESSAGES];
        ASSERT_TRUE(ImapFetchHeaders(session_.get(), session_->unread, 3, scans.get(), found));
        for (int n = 0; n < 3; n++) {
            ASSERT_TRUE(found[n]);
            EXPECT_EQ(std::string(scans[n].subject_value), "Short note " + std::to_string(n + 1));
        }
        EXPECT_TRUE(ImapLogOut(session_.get()));
    }

    CheckJob *job_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
    ImapPeer peer_;
    std::unique_ptr<ImapSession> session_{new ImapSession};
};

TEST_F(DovecotImapTls, TlsFromTheFirstByte)
{
    ASSERT_TRUE(Connect("tls.quorvel.test", "127.0.0.4", 993));
    ASSERT_TRUE(TransportStartTls(job_)) << job_->result.error_text;
    session_->encrypted = 1;
    ASSERT_TRUE(ImapReadGreeting(session_.get())) << session_->failure;
    CheckShort();
}

TEST_F(DovecotImapTls, StartTlsThenTheCheck)
{
    ASSERT_TRUE(Connect("tls.quorvel.test", "127.0.0.4", 143));
    ASSERT_TRUE(ImapReadGreeting(session_.get())) << session_->failure;
    ASSERT_TRUE(session_->capabilities & IMAP_CAP_STARTTLS);
    ASSERT_TRUE(ImapStartTls(session_.get())) << session_->failure << " " << job_->result.error_text;
    EXPECT_TRUE(session_->encrypted);
    EXPECT_FALSE(session_->capabilities & IMAP_CAP_STARTTLS) << "asked anew under TLS";
    CheckShort();
}

TEST_F(DovecotImapTls, CertificateForAnotherNameIsRefusedBeforeTheLogin)
{
    for (uint16_t port : {(uint16_t)993, (uint16_t)143}) {
        ASSERT_TRUE(Connect("wrongname.quorvel.test", "127.0.0.5", port));
        if (port == 993) {
            EXPECT_FALSE(TransportStartTls(job_));
        } else {
            ASSERT_TRUE(ImapReadGreeting(session_.get()));
            EXPECT_FALSE(ImapStartTls(session_.get()));
            EXPECT_EQ(session_->failure, IMAP_FAILED_TLS);
        }
        EXPECT_STRNE(job_->result.error_text, "") << port;
        TlsEnd(job_);
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

}  // namespace
