#include "discovery/mdns_browser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace orvessa::discovery::browser_test {
namespace {

using Clock = MdnsBrowser::Clock;
using namespace std::chrono_literals;

constexpr std::string_view roku = "_roku._tcp.local.";
const Clock::time_point t0 = Clock::time_point{} + 1h;

DnsName instance_named(std::string label) { return DnsName{{std::move(label), "_roku", "_tcp", "local"}}; }
const DnsName den = instance_named("Den. TV");
const DnsName host = dns_name_from_dotted("den-tv.local.");

DnsRecord ptr(const DnsName& instance) {
    return {dns_name_from_dotted(roku), dns_type::ptr, 1, false, 4500, PtrData{instance}};
}
DnsRecord srv(const DnsName& instance) { return {instance, dns_type::srv, 1, true, 120, SrvData{0, 0, 8060, host}}; }
DnsRecord txt(const DnsName& instance, std::string entry) {
    return {instance, dns_type::txt, 1, true, 4500, TxtData{{std::move(entry)}}};
}
DnsRecord a(support::Ipv4Address address) { return {host, dns_type::a, 1, true, 120, address}; }

DnsMessage response(std::vector<DnsRecord> answers, std::uint16_t flags = 0x8400) {
    DnsMessage message;
    message.flags = flags;
    message.answers = std::move(answers);
    return message;
}

// The questions of the packets to send, as "TYPE name", in order.
std::vector<std::string> asked(const MdnsBrowser::Next& next) {
    std::vector<std::string> questions;
    for (const auto& packet : next.packets) {
        const auto message = parse_dns_message(packet);
        EXPECT_TRUE(message) << "a packet to send does not parse";
        if (!message) continue;
        EXPECT_FALSE(message->is_response());
        for (const auto& question : message->questions) {
            const char* type = question.type == dns_type::ptr   ? "PTR "
                               : question.type == dns_type::srv ? "SRV "
                               : question.type == dns_type::txt ? "TXT "
                               : question.type == dns_type::a   ? "A "
                                                                : "? ";
            EXPECT_FALSE(question.unicast_response) << "questions ask for multicast answers";
            questions.push_back(type + question.name.text());
        }
    }
    return questions;
}

std::vector<std::string> without_ptr(std::vector<std::string> questions) {
    std::erase_if(questions, [](const std::string& question) { return question.starts_with("PTR "); });
    return questions;
}

std::vector<MdnsResolvedService> take_all(MdnsBrowser& browser, std::string_view type = roku) {
    std::vector<MdnsResolvedService> taken;
    while (auto service = browser.take_resolved(type)) taken.push_back(std::move(*service));
    return taken;
}

// Woken whenever it says, a browser asks for the type at once and then after 1, 2, 4… seconds,
// never more than a minute apart, and never sleeps more than a second.
TEST(MdnsBrowser, PtrQuestionsBackOffToAMinute) {
    MdnsBrowser browser;
    ASSERT_TRUE(browser.browse(roku, t0));
    std::vector<long> asked_at;  // seconds after t0
    auto now = t0;
    while (now < t0 + 10min) {
        const auto next = browser.advance(now);
        const auto questions = asked(next);
        if (!questions.empty()) {
            EXPECT_EQ(questions, std::vector<std::string>{"PTR _roku._tcp.local."});
            EXPECT_EQ((now - t0) % 1s, 0s) << "a PTR question between the seconds of its schedule";
            asked_at.push_back(std::chrono::duration_cast<std::chrono::seconds>(now - t0).count());
        }
        ASSERT_TRUE(next.wake);
        ASSERT_GT(*next.wake, now);
        ASSERT_LE(*next.wake, now + 1s);
        now = *next.wake;
    }
    EXPECT_EQ(asked_at, (std::vector<long>{0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 303, 363, 423, 483, 543}));
}

TEST(MdnsBrowser, BrowsingATypeAgainStartsItsScheduleAfresh) {
    MdnsBrowser browser;
    ASSERT_TRUE(browser.browse(roku, t0));
    ASSERT_TRUE(browser.browse("_bluos._tcp.local.", t0));
    // Both first questions share one packet.
    const auto first = browser.advance(t0);
    EXPECT_EQ(first.packets.size(), 1u);
    auto both = asked(first);
    std::ranges::sort(both);
    EXPECT_EQ(both, (std::vector<std::string>{"PTR _bluos._tcp.local.", "PTR _roku._tcp.local."}));
    browser.advance(t0 + 1s);
    EXPECT_TRUE(asked(browser.advance(t0 + 2500ms)).empty());
    ASSERT_TRUE(browser.browse(roku, t0 + 2500ms));
    EXPECT_EQ(asked(browser.advance(t0 + 2500ms)), std::vector<std::string>{"PTR _roku._tcp.local."});
    EXPECT_EQ(asked(browser.advance(t0 + 3s)), std::vector<std::string>{"PTR _bluos._tcp.local."});
    EXPECT_EQ(asked(browser.advance(t0 + 3500ms)), std::vector<std::string>{"PTR _roku._tcp.local."});
}

TEST(MdnsBrowser, RefusesANameThatCannotBeAsked) {
    MdnsBrowser browser;
    for (const char* bad : {"", ".", "a..local."}) {
        EXPECT_FALSE(browser.browse(bad, t0)) << bad;
    }
    const std::string long_label(64, 'x');
    EXPECT_FALSE(browser.browse(long_label + ".local.", t0));
    EXPECT_FALSE(browser.browsing());
    EXPECT_FALSE(browser.advance(t0).wake) << "nothing browsed, nothing to wake for";
}

// A PTR answer alone: the browser waits 20 ms for the rest of the answer, asks for SRV and TXT,
// then for the host's address once the SRV names it, repeats what is still missing once a
// second, and hands the instance out once, when all of it is known.
TEST(MdnsBrowser, FollowsUpForWhatTheAnswersLeaveOut) {
    MdnsBrowser browser;
    ASSERT_TRUE(browser.browse(roku, t0));
    browser.advance(t0);
    browser.receive(response({ptr(den)}), t0 + 5ms);

    const auto waiting = browser.advance(t0 + 5ms);
    EXPECT_TRUE(asked(waiting).empty());
    ASSERT_TRUE(waiting.wake);
    EXPECT_EQ(*waiting.wake, t0 + 25ms);
    EXPECT_TRUE(asked(browser.advance(t0 + 24ms)).empty());
    EXPECT_EQ(asked(browser.advance(t0 + 25ms)),
              (std::vector<std::string>{"SRV Den. TV._roku._tcp.local.", "TXT Den. TV._roku._tcp.local."}));
    EXPECT_TRUE(asked(browser.advance(t0 + 600ms)).empty());

    browser.receive(response({srv(den)}), t0 + 700ms);
    EXPECT_TRUE(asked(browser.advance(t0 + 700ms)).empty());
    EXPECT_EQ(asked(browser.advance(t0 + 720ms)), std::vector<std::string>{"A den-tv.local."});
    EXPECT_EQ(without_ptr(asked(browser.advance(t0 + 1025ms))),
              std::vector<std::string>{"TXT Den. TV._roku._tcp.local."});
    EXPECT_TRUE(take_all(browser).empty());

    const auto before = browser.handed_out();
    browser.receive(response({txt(den, "fn=Den"), a({192, 168, 77, 41})}), t0 + 1100ms);
    EXPECT_TRUE(without_ptr(asked(browser.advance(t0 + 1100ms))).empty());
    EXPECT_EQ(browser.handed_out(), before + 1);
    EXPECT_EQ(take_all(browser), (std::vector<MdnsResolvedService>{{"Den. TV._roku._tcp.local.",
                                                                     "Den. TV",
                                                                     "den-tv.local.",
                                                                     8060,
                                                                     {{192, 168, 77, 41}},
                                                                     {{"fn", "Den"}}}}));
    // Nothing is missing any more, and nothing changed: no follow-ups, nothing handed out again.
    for (auto now = t0 + 1200ms; now < t0 + 5s; now += 100ms) {
        browser.receive(response({ptr(den), srv(den), txt(den, "fn=Den"), a({192, 168, 77, 41})}), now);
        EXPECT_TRUE(without_ptr(asked(browser.advance(now))).empty());
    }
    EXPECT_TRUE(take_all(browser).empty());

    browser.receive(response({txt(den, "fn=Study")}), t0 + 6s);
    browser.advance(t0 + 6s);
    const auto again = take_all(browser);
    ASSERT_EQ(again.size(), 1u) << "an instance whose records change comes again";
    EXPECT_EQ(again[0].txt.at("fn"), "Study");
}

// Only responses with opcode 0 and no error code count, and only while something is browsed;
// stopping the last browse forgets every record.
TEST(MdnsBrowser, TakesRecordsOnlyFromAnswersWhileBrowsing) {
    const std::vector<DnsRecord> whole{ptr(den), srv(den), txt(den, "fn=Den"), a({192, 168, 77, 41})};
    const std::pair<std::uint16_t, bool> cases[] = {
        {0x8400, true},   // an authoritative response
        {0x8000, true},   // a response
        {0x0000, false},  // another listener's query carrying known answers
        {0x8403, false},  // an error code
        {0x8C00, false},  // opcode 1
    };
    for (const auto& [flags, taken] : cases) {
        MdnsBrowser browser;
        ASSERT_TRUE(browser.browse(roku, t0));
        browser.advance(t0);
        browser.receive(response(whole, flags), t0 + 1ms);
        browser.advance(t0 + 1ms);
        EXPECT_EQ(take_all(browser).size(), taken ? 1u : 0u) << std::hex << flags;
    }

    MdnsBrowser browser;
    browser.receive(response(whole), t0);  // heard before anything is browsed
    ASSERT_TRUE(browser.browse(roku, t0));
    browser.advance(t0);
    EXPECT_TRUE(take_all(browser).empty());

    browser.receive(response(whole), t0 + 1ms);
    browser.stop_browse(roku);
    ASSERT_TRUE(browser.browse(roku, t0 + 2ms));
    const auto fresh = browser.advance(t0 + 2ms);
    EXPECT_EQ(asked(fresh), std::vector<std::string>{"PTR _roku._tcp.local."});
    EXPECT_TRUE(take_all(browser).empty()) << "records of an earlier browsing session were kept";
}

TEST(MdnsBrowser, StoppingATypeDropsWhatWasPendingForIt) {
    MdnsBrowser browser;
    ASSERT_TRUE(browser.browse(roku, t0));
    ASSERT_TRUE(browser.browse("_bluos._tcp.local.", t0));
    browser.receive(response({ptr(den), srv(den), txt(den, "fn=Den"), a({192, 168, 77, 41})}), t0);
    browser.advance(t0);
    browser.stop_browse(roku);
    EXPECT_TRUE(take_all(browser).empty());
    EXPECT_TRUE(browser.browsing());
}

// An instance comes again whenever it changes, but at most 1024 wait for the reader of a type;
// what could not be handed out comes, in its latest form, once the reader has made room.
TEST(MdnsBrowser, PendingInstancesStayWithinTheirBound) {
    MdnsBrowser browser;
    ASSERT_TRUE(browser.browse(roku, t0));
    constexpr int instances = 512;  // as many as the record cache keeps for one type
    const auto version = [&](int v, Clock::time_point now) {
        DnsMessage message = response({a({192, 168, 77, 41})});
        for (int i = 0; i < instances; ++i) {
            const auto name = instance_named("tv " + std::to_string(i));
            message.answers.push_back(ptr(name));
            message.answers.push_back(srv(name));
            message.answers.push_back(txt(name, "v=" + std::to_string(v)));
        }
        browser.receive(message, now);
        browser.advance(now);
    };
    version(1, t0);
    version(2, t0 + 1ms);
    const auto full = browser.handed_out();
    EXPECT_EQ(full, 2u * instances);
    version(3, t0 + 2ms);
    EXPECT_EQ(browser.handed_out(), full) << "handed out past the bound";

    const auto taken = take_all(browser);
    ASSERT_EQ(taken.size(), MdnsBrowser::max_pending_per_browse);
    EXPECT_EQ(taken.front().txt.at("v"), "1");
    EXPECT_EQ(taken.back().txt.at("v"), "2");
    browser.advance(t0 + 3ms);
    const auto latest = take_all(browser);
    ASSERT_EQ(latest.size(), static_cast<std::size_t>(instances));
    for (const auto& service : latest) EXPECT_EQ(service.txt.at("v"), "3") << service.full_name;
}

// Many follow-ups at once go out in packets that fit an ordinary link, in order, none lost.
TEST(MdnsBrowser, SplitsQuestionsIntoPacketsOfAtMost1400Bytes) {
    MdnsBrowser browser;
    ASSERT_TRUE(browser.browse(roku, t0));
    browser.advance(t0);
    DnsMessage pointers = response({});
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        const auto name = instance_named(std::string(50, 'a' + i % 26) + std::to_string(i));
        pointers.answers.push_back(ptr(name));
        expected.push_back("SRV " + name.text());
        expected.push_back("TXT " + name.text());
    }
    browser.receive(pointers, t0 + 1ms);
    browser.advance(t0 + 1ms);
    const auto next = browser.advance(t0 + 21ms);
    EXPECT_GT(next.packets.size(), 1u);
    for (const auto& packet : next.packets) EXPECT_LE(packet.size(), MdnsBrowser::max_query_size);
    EXPECT_EQ(asked(next), expected);
}

}  // namespace
}  // namespace orvessa::discovery::browser_test
