// The browser's history rules and the address check for links.
#include "card-app/Browser.h"

#include <gtest/gtest.h>

using namespace halvrest;

TEST(BrowserHistory, GoingBackThenOpeningANewAddressDropsTheCurrentPageToo)
{
    TBrowserHistory h;
    EXPECT_FALSE(h.CanBack());
    EXPECT_FALSE(h.CanForward());
    for (const char* a : {"http://a/", "http://b/", "http://c/"}) h.BeforeNavigate(a);
    EXPECT_TRUE(h.CanBack());
    EXPECT_FALSE(h.CanForward());
    EXPECT_EQ(h.BackAddress(), QStringLiteral("http://b/"));
    h.BeforeNavigate(h.BackAddress());
    EXPECT_EQ(h.Position(), 1);
    EXPECT_TRUE(h.CanForward());
    h.BeforeNavigate("http://d/");
    EXPECT_EQ(h.Entries(), (QStringList{"http://a/", "http://d/"}));
    EXPECT_EQ(h.Position(), 1);
}

TEST(BrowserHistory, NewAddressFromTheFirstEntryLeavesItAlone)
{
    TBrowserHistory h;
    for (const char* a : {"http://a/", "http://b/", "http://c/"}) h.BeforeNavigate(a);
    h.BeforeNavigate("http://a/");  // back twice (or a link to a known page)
    EXPECT_EQ(h.Position(), 0);
    EXPECT_EQ(h.ForwardAddress(), QStringLiteral("http://b/"));
    h.BeforeNavigate("http://n/");
    EXPECT_EQ(h.Entries(), QStringList{"http://n/"});
    EXPECT_FALSE(h.CanBack());
    EXPECT_FALSE(h.CanForward());
}

TEST(BrowserHistory, OnlyWebAddressesLeaveTheStation)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://www.example.com/", true}, {"https://example.com/a?b=1", true}, {" HTTPS://example.com ", true},
        {"file:///etc/passwd", false},     {"javascript:alert(1)", false},    {"ftp://example.com/", false},
        {"", false},                       {"http://", false},                {"/usr/bin/xterm", false}};
    for (auto [address, ok] : cases) EXPECT_EQ(IsWebAddress(QString::fromUtf8(address)), ok) << address;
}
