// Answer classes, proxy texts, and requests through real proxies on loopback.

#include "net/answer_class.h"
#include "net/http.h"
#include "net/proxy.h"
#include "support/loopback.h"
#include "support/proxies.h"

#include <gtest/gtest.h>

namespace zelkor {
namespace {

using test::ForwardingProxy;
using test::LoopbackServer;

TEST(AnswerClass, EachAnswerGetsItsClass) {
    struct Case {
        const char* name;
        AnswerFacts facts;
        AnswerClass expected;
    };
    const Case cases[] = {
        {"phrases", {false, 200, {}, 3}, AnswerClass::Ok},
        {"no phrase", {false, 200, {}, 0}, AnswerClass::Empty},
        {"redirected page", {false, 200, {"/other?q=1"}, 2}, AnswerClass::Ok},
        {"no redirect taken", {false, 302, {}, 0}, AnswerClass::Empty},
        {"transport failure", {true, 0, {}, 0}, AnswerClass::Failed},
        {"cut body", {true, 200, {}, 0}, AnswerClass::Failed},
        {"server error", {false, 500, {}, 0}, AnswerClass::Failed},
        {"bad gateway with phrases", {false, 502, {}, 4}, AnswerClass::Failed},
        {"not found", {false, 404, {}, 0}, AnswerClass::Failed},
        {"forbidden", {false, 403, {}, 0}, AnswerClass::Blocked},
        {"too many", {false, 429, {}, 0}, AnswerClass::Blocked},
        {"unavailable", {false, 503, {}, 0}, AnswerClass::Blocked},
        {"429 after a cut", {true, 429, {}, 0}, AnswerClass::Blocked},
        {"captcha redirect", {false, 200, {"https://x.example/CAPTCHA/show"}, 0}, AnswerClass::Blocked},
        {"verify in query", {false, 200, {"/s?next=Verify"}, 5}, AnswerClass::Blocked},
        {"final location", {false, 302, {"/a", "/human/verify"}, 0}, AnswerClass::Blocked},
        {"host named verify", {false, 200, {"http://verify.example/s"}, 1}, AnswerClass::Ok},
        {"fragment only", {false, 200, {"/s#captcha"}, 1}, AnswerClass::Ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answerClassName(classifyAnswer(c.facts)), answerClassName(c.expected)) << c.name;
}

TEST(AnswerClass, VerificationLocations) {
    const std::pair<const char*, bool> cases[] = {
        {"/captcha", true},
        {"captcha.html", true},
        {"//cdn.example/verify?x", true},
        {"https://a.example/x?p=reCaptcha", true},
        {"https://captcha.example/", false},
        {"http://verify.example", false},
        {"/search?q=phone", false},
        {"", false},
        {"/ver/ify", false},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(isVerificationLocation(location), expected) << location;
}

TEST(ProxyText, ParsesWhatUsersWrite) {
    struct Case {
        const char* text;
        const char* proxy; // nullptr: refused
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "", ""},
        {"127.0.0.1:3128", "http://127.0.0.1:3128", "", ""},
        {"  SOCKS5://10.0.0.1:1080/  ", "socks5://10.0.0.1:1080", "", ""},
        {"socks5h://user:p%40ss@proxy.example:1080", "socks5h://proxy.example:1080", "user", "p@ss"},
        {"https://a:b:c@[::1]:443", "https://[::1]:443", "a", "b:c"},
        {"http://u:@h:1", "http://h:1", "u", ""},
        {"ftp://127.0.0.1:21", nullptr, "", ""},
        {"socks4://127.0.0.1:1080", nullptr, "", ""},
        {"http://127.0.0.1", nullptr, "", ""},
        {"http://127.0.0.1:0", nullptr, "", ""},
        {"http://127.0.0.1:65536", nullptr, "", ""},
        {"http://127.0.0.1:80x", nullptr, "", ""},
        {"http://:80", nullptr, "", ""},
        {"http://@h:80", nullptr, "", ""},
        {"http://u:%zz@h:80", nullptr, "", ""},
        {"http://h/x:80", nullptr, "", ""},
        {"", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto route = parseProxy(c.text, &error);
        if (!c.proxy) {
            EXPECT_FALSE(route) << c.text;
            EXPECT_NE(error.find("proxy"), std::string::npos) << c.text;
            continue;
        }
        ASSERT_TRUE(route) << c.text << ": " << error;
        EXPECT_EQ(route->proxy, c.proxy);
        EXPECT_EQ(route->user, c.user);
        EXPECT_EQ(route->password, c.password);
    }
}

TEST(ProxyText, ListsSkipCommentsAndNameTheBadLine) {
    auto list = parseProxyList("# office\r\nhttp://127.0.0.1:1\r\n\r\n  socks5://127.0.0.1:2  \n");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].proxy, "socks5://127.0.0.1:2");
    std::string error;
    EXPECT_FALSE(parseProxyList("http://127.0.0.1:1\n\nnot a proxy\n", &error));
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    EXPECT_TRUE(parseProxyList("")->empty());
}

// A refusal is printed and logged, so it shows the proxy without what would let someone use it.
TEST(ProxyText, RefusalsNeverShowTheSecret) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"http://alice:s3cret@127.0.0.1", "'http://alice:***@127.0.0.1'"},
        {"http://alice:s3cret@127.0.0.1:99999", "'http://alice:***@127.0.0.1:99999'"},
        {"ftp://alice:s3cret@127.0.0.1:21", "'ftp://alice:***@127.0.0.1:21'"},
        {"http://tok3n@h", "'http://***@h'"},
        {"alice:s3cret@h", "'alice:***@h'"},
        {"http://a:b@c:s3cret@h", "'http://a:***@h'"},
        {"http://alice:s3%zzret@h:80", "'http://alice:***@h:80'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseProxy(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        EXPECT_EQ(error.find("s3"), std::string::npos) << error;
        EXPECT_EQ(error.find("tok3n"), std::string::npos) << error;
        std::string listError;
        EXPECT_FALSE(parseProxyList(std::string("# mine\n") + c.text + "\n", &listError));
        EXPECT_EQ(listError, "line 2: " + error);
    }
}

class ThroughProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        server.server().Get("/x", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello", "text/plain");
        });
        server.server().Get("/gone", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/captcha?from=gone", 302);
        });
        server.server().Get("/captcha", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("prove it", "text/plain");
        });
        server.start();
    }

    static ProxyRoute route(const std::string& text) { return *parseProxy(text); }

    HttpResponse get(const std::string& path, const ProxyRoute& via) {
        HttpRequestSpec spec;
        spec.url = server.url(path);
        spec.proxy = via.proxy;
        spec.proxy_user = via.user;
        spec.proxy_password = via.password;
        spec.timeout_seconds = 5;
        return http_request(spec);
    }

    LoopbackServer server;
};

TEST_F(ThroughProxy, EngineAndPlainFetchGoThroughEachKindOfProxy) {
    struct Case {
        const char* name;
        ForwardingProxy::Kind kind;
        const char* scheme;
        bool credentials;
        std::string forwarded; // what the proxy saw, "" for the request line
    };
    const Case cases[] = {
        {"http", ForwardingProxy::Kind::Http, "http", false, ""},
        {"http with user", ForwardingProxy::Kind::Http, "http", true, ""},
        {"socks5", ForwardingProxy::Kind::Socks5, "socks5", false, "127.0.0.1:"},
        {"socks5 with user", ForwardingProxy::Kind::Socks5, "socks5", true, "127.0.0.1:"},
        {"socks5h", ForwardingProxy::Kind::Socks5, "socks5h", false, "127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::pair<std::string, std::string>> credentials;
        if (c.credentials) credentials = std::make_pair(std::string("zu"), std::string("p:w@d"));
        ForwardingProxy proxy(c.kind, credentials);
        const std::string text = std::string(c.scheme) + "://" + (c.credentials ? "zu:p%3Aw%40d@" : "") +
                                 "127.0.0.1:" + std::to_string(proxy.port());
        const HttpResponse response = get("/x", route(text));
        EXPECT_EQ(response.text, "hello") << response.status;
        EXPECT_FALSE(response.failed);
        EXPECT_EQ(response.http_code, 200);
        EXPECT_FALSE(response.proxy_failed);
        const PlainAnswer plain = plain_fetch(server.url("/x"), route(text));
        EXPECT_EQ(plain.body, "hello");
        EXPECT_EQ(plain.http_code, 200);
        const auto forwarded = proxy.forwarded();
        ASSERT_EQ(forwarded.size(), 2u);
        const std::string expected = c.forwarded.empty()
                                         ? "GET " + server.url("/x") + " HTTP/1.1"
                                         : c.forwarded + std::to_string(server.port());
        EXPECT_EQ(forwarded[0], expected);
        EXPECT_EQ(proxy.refused(), 0);
    }
}

TEST_F(ThroughProxy, WrongCredentialsAreTheProxysRefusalNotAFailureToConnect) {
    ForwardingProxy http(ForwardingProxy::Kind::Http, std::make_pair(std::string("u"), std::string("right")));
    const HttpResponse viaHttp = get("/x", route("http://u:wrong@127.0.0.1:" + std::to_string(http.port())));
    EXPECT_EQ(viaHttp.http_code, 407);
    EXPECT_FALSE(viaHttp.proxy_failed);
    EXPECT_EQ(classifyAnswer({viaHttp.failed, viaHttp.http_code, {}, 0}), AnswerClass::Failed);

    ForwardingProxy socks(ForwardingProxy::Kind::Socks5, std::make_pair(std::string("u"), std::string("right")));
    const HttpResponse viaSocks = get("/x", route("socks5://u:wrong@127.0.0.1:" + std::to_string(socks.port())));
    EXPECT_TRUE(viaSocks.failed);
    EXPECT_TRUE(viaSocks.proxy_failed); // the handshake failed: the service was never reached
    EXPECT_EQ(socks.refused(), 1);
}

TEST_F(ThroughProxy, AProxyThatIsNotThereFailsToConnect) {
    const std::string closed = "127.0.0.1:" + std::to_string(test::closedLoopbackPort());
    for (const char* scheme : {"http", "socks5"}) {
        const ProxyRoute via = route(std::string(scheme) + "://" + closed);
        const HttpResponse response = get("/x", via);
        EXPECT_TRUE(response.failed) << scheme;
        EXPECT_TRUE(response.proxy_failed) << scheme;
        EXPECT_TRUE(response.text.empty());
        const PlainAnswer plain = plain_fetch(server.url("/x"), via);
        EXPECT_TRUE(plain.failed) << scheme;
        EXPECT_TRUE(plain.proxy_failed) << scheme;
    }
    // Without a proxy a closed port is the service's failure, not a proxy's.
    HttpRequestSpec spec;
    spec.url = "http://" + closed + "/x";
    const HttpResponse direct = http_request(spec);
    EXPECT_TRUE(direct.failed);
    EXPECT_FALSE(direct.proxy_failed);
    EXPECT_EQ(classifyAnswer({direct.failed, direct.http_code, direct.redirects, 0}), AnswerClass::Failed);
}

TEST_F(ThroughProxy, RedirectsFollowedAreKeptForTheClass) {
    const HttpResponse response = get("/gone", {});
    EXPECT_EQ(response.text, "prove it");
    EXPECT_EQ(response.http_code, 200);
    ASSERT_EQ(response.redirects.size(), 1u);
    EXPECT_EQ(response.redirects[0], "/captcha?from=gone");
    EXPECT_EQ(classifyAnswer({response.failed, response.http_code, response.redirects, 1}), AnswerClass::Blocked);
    const PlainAnswer plain = plain_fetch(server.url("/gone"), {});
    EXPECT_EQ(plain.redirects, response.redirects);
    EXPECT_EQ(plain_get(server.url("/gone")), "prove it");
}

} // namespace
} // namespace zelkor
