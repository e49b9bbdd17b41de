#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/sign_in_flow.h"
#include "core/base64.h"
#include "core/sha256.h"
#include "unit/test_state.h"

namespace {

// Writes the high four bits of each byte first, in lower case as in the expected digests: 0xe3
// gives "e3".
std::string Hex(const uint8_t *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

struct DigestCase {
    std::string text;
    const char *digest;
};

// FIPS 180-2 vectors and lengths around the padding's block edges.
TEST(Sha256, GivesTheKnownDigests)
{
    // The padding needs a marker byte and an 8-byte length. 55 bytes plus these 9 fill one 64-byte
    // block exactly, 56 bytes spill into a second block, and 64 bytes leave a second block of
    // padding alone. The million bytes take 15625 full blocks before the padding.
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const DigestCase &c : cases) {
        uint8_t digest[SHA256_DIGEST_SIZE];
        Sha256(c.text.data(), c.text.size(), digest);
        EXPECT_EQ(Hex(digest, sizeof digest), c.digest) << c.text.size() << " bytes";
    }
}

// The clear text is measured with strlen, so a case cannot contain a zero byte.
struct Base64Case {
    const char *clear;
    const char *standard;
    const char *url;
};

// RFC 4648's vectors, and bytes that differ between the two alphabets.
TEST(Base64, EncodesInBothAlphabets)
{
    // The last case splits into the 6-bit values 62, 63, 62, 63, the two places where the
    // alphabets differ: + and / against - and _.
    const Base64Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const Base64Case &c : cases) {
        char out[32];
        ASSERT_TRUE(Base64Encode(c.clear, strlen(c.clear), out, sizeof out));
        EXPECT_STREQ(out, c.standard);
        ASSERT_TRUE(Base64UrlEncode(c.clear, strlen(c.clear), out, sizeof out));
        EXPECT_STREQ(out, c.url);
        char back[32];
        long length = Base64UrlDecode(c.url, strlen(c.url), back, sizeof back);
        ASSERT_EQ(length, (long)strlen(c.clear));
        EXPECT_EQ(memcmp(back, c.clear, (size_t)length), 0);
        // The decoder also takes the standard alphabet and its = padding, and gives the same
        // length.
        EXPECT_EQ(Base64UrlDecode(c.standard, strlen(c.standard), back, sizeof back), length);
    }
}

TEST(Base64, RefusesWhatDoesNotFitOrIsNotBase64)
{
    // Six bytes encode to 8 characters, so 9 bytes are the least that hold the result and its NUL.
    // With one less the call fails and leaves an empty string, not a part of the text.
    char out[9];
    EXPECT_FALSE(Base64Encode("foobar", 6, out, 8));   // 8 characters and the NUL
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(Base64Encode("foobar", 6, out, 9));
    char back[2];
    // These four characters stand for three bytes, one more than back can hold. A single
    // character, as in the last call, carries only 6 bits and cannot make a byte.
    EXPECT_EQ(Base64UrlDecode("Zm9v", 4, back, sizeof back), -1);
    EXPECT_EQ(Base64UrlDecode("Zm!v", 4, back, sizeof back), -1);
    EXPECT_EQ(Base64UrlDecode("Z", 1, back, sizeof back), -1);
}

// RFC 7636 appendix B: these 32 octets give this verifier and challenge.
TEST(SignInRequest, MakesTheCodeChallengeOfRfc7636)
{
    uint8_t random[SIGN_IN_RANDOM_SIZE] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                           125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                           191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    // Fixed filler for the bytes after the RFC's 32; the cast keeps the low 8 bits, so i = 37
    // gives 259 - 256 = 3.
    for (int i = 32; i < SIGN_IN_RANDOM_SIZE; i++)
        random[i] = (uint8_t)(i * 7);
    SignInRequest request;
    BeginSignInRequest(&request, random);
    // The verifier is the first 32 bytes in URL base64, 43 characters without padding. The
    // challenge is the SHA-256 of those characters, not of the raw bytes, in the same encoding.
    EXPECT_STREQ(request.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_STREQ(request.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // 16 bytes are 128 bits, which take 22 characters of 6 bits each.
    EXPECT_EQ(strlen(request.state), 22u);

    // The state comes from the other 16 bytes alone.
    SignInRequest other;
    // Byte 40 lies behind the 32 that make the verifier, so one changed bit there must change the
    // state and nothing else.
    random[40] ^= 1;
    BeginSignInRequest(&other, random);
    EXPECT_STREQ(other.verifier, request.verifier);
    EXPECT_STRNE(other.state, request.state);
}

// The client id, the secret and the scope contain a space, slashes or an ampersand, so an
// unescaped value would show in the built texts.
const SignInProvider test_provider = {
    "https://login.test/authorize", "https://login.test/token", "client id/1", "s&cret",
    "https://mail.test/POP offline_access", "pop.mail.test"};

// Short readable values replace the derived ones, so the expected texts can be written out. The
// port ends up in the redirect address.
SignInRequest FixedRequest(void)
{
    SignInRequest request;
    CopyText(request.verifier, sizeof request.verifier, "verifier-1");
    CopyText(request.challenge, sizeof request.challenge, "challenge-1");
    CopyText(request.state, sizeof request.state, "state_1");
    request.port = 50123;
    return request;
}

TEST(SignInRequest, BuildsTheAuthorizeAddress)
{
    SignInRequest request = FixedRequest();
    char address[1024];
    ASSERT_TRUE(BuildAuthorizeAddress(&test_provider, &request, "me+1@mail.test", address,
                                      sizeof address));
    // Values are percent-encoded: a space becomes %20, and the + of the mail address becomes %2B
    // because a bare + in a query is commonly read as a space.
    EXPECT_STREQ(address,
                 "https://login.test/authorize?response_type=code&client_id=client%20id%2F1"
                 "&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2F"
                 "&scope=https%3A%2F%2Fmail.test%2FPOP%20offline_access&state=state_1"
                 "&code_challenge=challenge-1&code_challenge_method=S256"
                 "&login_hint=me%2B1%40mail.test");
    // Works on a copy, so the shared provider stays as it is. The extra text is appended
    // unescaped, since it already holds its own & and =; it is 20 characters long, which is where
    // the check below starts. An empty user leaves login_hint out.
    SignInProvider offline = test_provider;
    offline.authorize_extra = "&access_type=offline";
    ASSERT_TRUE(BuildAuthorizeAddress(&offline, &request, "", address, sizeof address));
    EXPECT_EQ(strstr(address, "login_hint"), nullptr);
    EXPECT_STREQ(address + strlen(address) - 20, "&access_type=offline");
    // Cut short rather than sent incomplete.
    EXPECT_FALSE(BuildAuthorizeAddress(&test_provider, &request, "", address, 100));
    // The buffer still held the address built before, so an empty string shows that the failed
    // call cleared it.
    EXPECT_STREQ(address, "");
}

TEST(SignInRequest, BuildsTheTokenEndpointBodies)
{
    SignInRequest request = FixedRequest();
    char body[1024];
    ASSERT_TRUE(BuildCodeExchangeBody(&test_provider, &request, "c/d=e", body, sizeof body));
    // The redirect address has to equal the one in the authorize address, as OAuth servers compare
    // the two. The verifier goes out here for the first time; until now only its challenge was
    // sent.
    EXPECT_STREQ(body, "grant_type=authorization_code&code=c%2Fd%3De"
                       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2F&client_id=client%20id%2F1"
                       "&code_verifier=verifier-1&client_secret=s%26cret");
    ASSERT_TRUE(BuildRefreshBody(&test_provider, "r.1+2", body, sizeof body));
    EXPECT_STREQ(body, "grant_type=refresh_token&refresh_token=r.1%2B2&client_id=client%20id%2F1"
                       "&scope=https%3A%2F%2Fmail.test%2FPOP%20offline_access"
                       "&client_secret=s%26cret");
    // With an empty secret the parameter is left out altogether, not sent with an empty value.
    SignInProvider no_secret = test_provider;
    no_secret.client_secret = "";
    ASSERT_TRUE(BuildRefreshBody(&no_secret, "r", body, sizeof body));
    EXPECT_EQ(strstr(body, "client_secret"), nullptr);
    // The grant type and the token alone make 40 characters, so 40 bytes have no room even for the
    // NUL.
    EXPECT_FALSE(BuildRefreshBody(&test_provider, "r", body, 40));
}

// The code is compared only when the result is REDIRECT_CODE; the other cases carry an empty
// string there.
struct RedirectCase {
    const char *request;
    RedirectResult result;
    const char *code;
};

TEST(RedirectRequest, AcceptsOnlyTheExpectedRequest)
{
    // A request is incomplete until its blank line has arrived. Parameters may come in any order,
    // and the code is decoded, so M.C5%2Fx%3D gives M.C5/x=. The state must match as a whole:
    // st-10 fails, and so does st-1%00, which would look equal if the decoded zero byte ended the
    // comparison. An error, an empty code or a broken escape is a refusal, while another path,
    // method or protocol is simply not the awaited request.
    const RedirectCase cases[] = {
        {"GET /?code=abc&state=st-1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n", REDIRECT_CODE, "abc"},
        {"GET /?state=st-1&scope=x%20y&code=M.C5%2Fx%3D HTTP/1.1\r\n\r\n", REDIRECT_CODE, "M.C5/x="},
        {"GET /?code=abc&state=st-1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\n", REDIRECT_INCOMPLETE, ""},
        {"GET /?code=abc", REDIRECT_INCOMPLETE, ""},
        {"GET /?code=abc&state=st-2 HTTP/1.1\r\n\r\n", REDIRECT_WRONG_STATE, ""},
        {"GET /?code=abc&state=st-10 HTTP/1.1\r\n\r\n", REDIRECT_WRONG_STATE, ""},
        {"GET /?code=abc HTTP/1.1\r\n\r\n", REDIRECT_WRONG_STATE, ""},
        {"GET /?code=abc&state=st-1%00 HTTP/1.1\r\n\r\n", REDIRECT_WRONG_STATE, ""},
        {"GET /?error=access_denied&state=st-1 HTTP/1.1\r\n\r\n", REDIRECT_REFUSED, ""},
        {"GET /?code=&state=st-1 HTTP/1.1\r\n\r\n", REDIRECT_REFUSED, ""},
        {"GET /?code=a%zz&state=st-1 HTTP/1.1\r\n\r\n", REDIRECT_REFUSED, ""},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", REDIRECT_OTHER, ""},
        {"GET /other?code=abc&state=st-1 HTTP/1.1\r\n\r\n", REDIRECT_OTHER, ""},
        {"POST /?code=abc&state=st-1 HTTP/1.1\r\n\r\n", REDIRECT_OTHER, ""},
        {"GET /?code=abc&state=st-1\r\n\r\n", REDIRECT_OTHER, ""},
        {"GET /?code=abc&state=st-1 FTP/1.1\r\n\r\n", REDIRECT_OTHER, ""},
    };
    for (const RedirectCase &c : cases) {
        char code[CODE_SIZE];
        EXPECT_EQ(ParseRedirectRequest(c.request, strlen(c.request), "st-1", code, sizeof code),
                  c.result)
            << c.request;
        if (c.result == REDIRECT_CODE)
            EXPECT_STREQ(code, c.code) << c.request;
    }
}

TEST(RedirectRequest, RefusesACodeLongerThanItsField)
{
    // 40 letters need 41 bytes with the NUL. The smaller field gets a refusal instead of a
    // shortened code, which would be useless to the token endpoint.
    std::string request = "GET /?state=s&code=" + std::string(40, 'c') + " HTTP/1.1\r\n\r\n";
    char code[40];
    EXPECT_EQ(ParseRedirectRequest(request.data(), request.size(), "s", code, sizeof code),
              REDIRECT_REFUSED);
    char room[41];
    EXPECT_EQ(ParseRedirectRequest(request.data(), request.size(), "s", room, sizeof room),
              REDIRECT_CODE);
}

// An id_token whose claims are the given JSON (header and signature made up).
std::string IdToken(const std::string &claims)
{
    // The claims go into the middle one of three parts separated by dots, encoded without padding
    // as in a JWT.
    char payload[1024];
    Base64UrlEncode(claims.data(), claims.size(), payload, sizeof payload);
    return std::string("eyJhbGciOiJSUzI1NiJ9.") + payload + ".c2lnbmF0dXJl";
}

// A null access means that the token is not compared. The other fields are compared in failed
// cases too, so a refused reply must leave them empty, apart from the error name.
struct ReplyCase {
    std::string json;
    int parsed;
    const char *access;
    const char *refresh;
    uint32_t expires_in;
    const char *error;
    const char *address;
};

TEST(TokenReply, ReadsWhatTheEndpointSays)
{
    const std::string google_id = IdToken("{\"iss\":\"x\",\"email\":\"me@gmail.test\",\"n\":[1,{}]}");
    const std::string microsoft_id = IdToken("{\"preferred_username\":\"me@outlook.test\"}");
    const ReplyCase cases[] = {
        {"{\"access_token\":\"at-1\",\"expires_in\":3599,\"refresh_token\":\"rt-1\","
         "\"token_type\":\"Bearer\"}",
         1, "at-1", "rt-1", 3599, "", ""},
        {" { \"token_type\" : \"bearer\", \"scope\":\"a b\", \"expires_in\" : \"60\" ,"
         " \"ext\":{\"access_token\":\"no\"}, \"access_token\" : \"a\\/t\" } ",
         1, "a/t", "", 60, "", ""},
        {"{\"access_token\":\"at\",\"id_token\":\"" + google_id + "\"}", 1, "at", "", 0, "",
         "me@gmail.test"},
        {"{\"access_token\":\"at\",\"id_token\":\"" + microsoft_id + "\"}", 1, "at", "", 0, "",
         "me@outlook.test"},
        {"{\"error\":\"invalid_grant\",\"error_description\":\"revoked\"}", 0, "", "", 0,
         "invalid_grant", ""},
        {"{\"access_token\":\"at\",\"token_type\":\"mac\"}", 0, "", "", 0, "", ""},
        {"{\"access_token\":\"a t\"}", 0, "", "", 0, "", ""},
        {"{\"access_token\":\"at\\r\\nQUIT\"}", 0, "", "", 0, "", ""},
        {"{\"access_token\":\"at\",\"refresh_token\":\"r\\u00e9\"}", 0, "", "", 0, "", ""},
        {"{\"access_token\":\"at\"", 0, "", "", 0, "", ""},
        {"{\"access_token\":\"" + std::string(ACCESS_TOKEN_SIZE, 'x') + "\"}", 0, "", "", 0, "", ""},
        {"{\"access_token\":\"" + std::string(ACCESS_TOKEN_SIZE - 1, 'x') + "\"}", 1, nullptr, "",
         0, "", ""},
        // A refresh token read whole outlives an access token that cannot be
        // kept; one in a malformed reply does not.
        {"{\"access_token\":\"" + std::string(ACCESS_TOKEN_SIZE, 'x') +
             "\",\"refresh_token\":\"rt-new\"}",
         0, "", "rt-new", 0, "", ""},
        {"{\"refresh_token\":\"rt-new\",\"access_token\":\"a t\"}", 0, "", "rt-new", 0, "", ""},
        {"{\"refresh_token\":\"rt-new\",\"access_token\":\"at\"", 0, "", "", 0, "", ""},
        // Some tenants' access tokens run far beyond 4 KB.
        {"{\"access_token\":\"" + std::string(12000, 'x') + "\"}", 1, nullptr, "", 0, "", ""},
        {"<html>500</html>", 0, "", "", 0, "", ""},
        {"", 0, "", "", 0, "", ""},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.json.substr(0, 80));
        static TokenReply reply;
        EXPECT_EQ(ParseTokenReply(c.json.data(), c.json.size(), &reply), c.parsed);
        if (c.access)
            EXPECT_STREQ(reply.access_token, c.access);
        EXPECT_STREQ(reply.refresh_token, c.refresh);
        EXPECT_EQ(reply.expires_in, c.expires_in);
        EXPECT_STREQ(reply.error, c.error);
        EXPECT_STREQ(reply.address, c.address);
    }
}

TEST(TokenReply, ReadsNoAddressFromAMalformedIdToken)
{
    char address[ADDRESS_SIZE];
    // Three ways to fail: no parts to split, a middle part that is not base64, and valid claims
    // without an address.
    EXPECT_FALSE(AddressFromIdToken("no-dots", address, sizeof address));
    EXPECT_FALSE(AddressFromIdToken("a.!!!.c", address, sizeof address));
    EXPECT_FALSE(AddressFromIdToken(IdToken("{\"sub\":\"1\"}").c_str(), address, sizeof address));
    EXPECT_STREQ(address, "");
    // The letters before the @ already fill the field, so the address is refused and not cut to a
    // different one.
    std::string long_address = std::string(ADDRESS_SIZE, 'a') + "@x.test";
    EXPECT_FALSE(AddressFromIdToken(IdToken("{\"email\":\"" + long_address + "\"}").c_str(),
                                    address, sizeof address));
}

// The providers as this build knows them ask, at sign-in and at every
// renewal, for the mail scopes that POP3 and IMAP accounts log in with.
TEST(SignInRequest, TheProvidersAskForPopAndImap)
{
    struct Case {
        int kind;
        std::vector<std::string> scopes;   // as the addresses carry them
    } cases[] = {
        {SIGN_IN_MICROSOFT,
         {"https%3A%2F%2Foutlook.office.com%2FPOP.AccessAsUser.All",
          "https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All", "offline_access"}},
        // One scope covers both.
        {SIGN_IN_GOOGLE, {"https%3A%2F%2Fmail.google.com%2F"}},
    };
    SignInRequest request = FixedRequest();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        char address[2048];
        char body[2048];
        ASSERT_TRUE(BuildAuthorizeAddress(&sign_in_providers[c.kind], &request, "", address,
                                          sizeof address));
        ASSERT_TRUE(BuildRefreshBody(&sign_in_providers[c.kind], "r", body, sizeof body));
        for (const char *sent : {address, body}) {
            const char *scope = strstr(sent, "scope=");
            ASSERT_NE(scope, nullptr) << sent;
            std::string value(scope + 6, strcspn(scope + 6, "&"));
            std::vector<std::string> asked;
            for (size_t at = 0; at <= value.size();) {
                size_t end = value.find("%20", at);
                asked.push_back(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
                at = end == std::string::npos ? value.size() + 1 : end + 3;
            }
            for (const std::string &wanted : c.scopes)
                EXPECT_NE(std::find(asked.begin(), asked.end(), wanted), asked.end())
                    << wanted << " not in " << value;
        }
    }
}

// Only a provider kind with a client id can be signed in with.
TEST(UsableProvider, GivesOnlyAProviderWithAClientId)
{
    // The table is shared by the whole program, so the entry is saved and restored. The checks in
    // between are EXPECT and not ASSERT, because a failed ASSERT would return before the restore.
    SignInProvider saved = sign_in_providers[SIGN_IN_GOOGLE];
    sign_in_providers[SIGN_IN_GOOGLE].client_id = "test-client";
    // The result points into the table itself and is not a copy.
    EXPECT_EQ(UsableProvider(SIGN_IN_GOOGLE), &sign_in_providers[SIGN_IN_GOOGLE]);
    sign_in_providers[SIGN_IN_GOOGLE].client_id = "";
    EXPECT_EQ(UsableProvider(SIGN_IN_GOOGLE), nullptr);
    sign_in_providers[SIGN_IN_GOOGLE] = saved;
    // Signing in with a password has no provider, and -1 and SIGN_IN_KINDS must give null instead
    // of being used as an index.
    EXPECT_EQ(UsableProvider(SIGN_IN_PASSWORD), nullptr);
    EXPECT_EQ(UsableProvider(-1), nullptr);
    EXPECT_EQ(UsableProvider(SIGN_IN_KINDS), nullptr);
}

}  // namespace
