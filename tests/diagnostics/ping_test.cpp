/*
 * Exercises the ping code from its text helpers up to whole diagnostic runs by comparing the
 * events it sends into a channel. In most loop and run tests the code under test runs on a Worker
 * thread while the test thread pulls its events through a Recorder until a predicate holds. The
 * test then sets the shared stop flag, waits for the worker to end, and drains what is left before
 * it compares. That order matters: events read before the worker has ended may still lack the tail
 * of a cycle. The network cases go from loopback to private network namespaces, and they skip
 * themselves where the machine does not allow ICMP sockets or namespaces.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/ping.hpp"
#include "support/isolation.hpp"
#include "support/netns.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
using orlavin::targets::Target;
namespace run = orlavin::run;
using namespace std::chrono_literals;
using orlavin::platform::IpAddress;
using orlavin::platform::parse_ip_address;
using orlavin::test::wait_until;

namespace {

// Dereferences the parse result without a check, so the text must be a valid address literal.
IpAddress ip(const char* text) {
    return *parse_ip_address(text);
}

// A name the resolver refuses before asking anyone: its first label is longer than 63 bytes.
const std::string unresolvable = std::string(64, 'a') + ".example";

// Everything a run sends, as text: "out L: ...", "sample L H: value|lost", "log H: ...".
std::string describe(const run::RunEvent& event) {
    if (const auto* out = std::get_if<run::events::Output>(&event)) {
        return "out " + std::to_string(out->lane) + ": " + out->text;
    }
    if (const auto* sample = std::get_if<run::events::PingSample>(&event)) {
        // std::to_string writes a double with six decimals, so 0.5 becomes "0.500000". The tests
        // therefore compare sample texts by their prefix, or whole only when they read "lost".
        return "sample " + std::to_string(sample->lane) + " " + sample->host + ": " +
               (sample->rtt_ms ? std::to_string(*sample->rtt_ms) : "lost");
    }
    if (const auto* log = std::get_if<run::events::PingLog>(&event)) {
        return "log " + log->host + ": " + log->line;
    }
    // Keeps an event of another kind visible in the compared texts, so that it fails a comparison
    // instead of vanishing.
    return "other event " + std::to_string(event.index());
}

// Collects a run's events on the test thread while the pings run on their own.
class Recorder {
public:
    // The sending end stays public because the pings are handed a reference to it; the receiving
    // end is private, so events reach the list through until() and drain() alone.
    Recorder() {
        auto [tx, rx] = orlavin::platform::make_channel<run::RunEvent>();
        sender = std::move(tx);
        receiver_ = std::move(rx);
    }

    // Receives until `done` holds for the events so far; false after `timeout`.
    bool until(const std::function<bool(const std::vector<run::RunEvent>&)>& done,
               std::chrono::milliseconds timeout = 5s) {
        // The deadline is fixed once, so a steady stream of events cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The predicate is checked before the clock, so an event that arrives just before the
        // deadline still counts.
        while (!done(events)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return false;
            }
            // Takes at most one event per turn and then asks the predicate again, so `events`
            // stops growing as soon as it holds and later events stay queued for drain(). One wait
            // lasts 10 ms or what is left: with 4 ms to go it waits 4 ms.
            if (auto event = receiver_.recv_for(std::min<std::chrono::nanoseconds>(
                    deadline - now, std::chrono::nanoseconds(10ms)))) {
                events.push_back(std::move(*event));
            }
        }
        return true;
    }

    // Takes what is already queued and does not wait for more. Call it once the worker has ended;
    // before that, further events could still follow.
    void drain() {
        while (auto event = receiver_.try_recv()) {
            events.push_back(std::move(*event));
        }
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            out.push_back(describe(e));
        }
        return out;
    }

    // The pings use this by reference from their own thread, so a Recorder must be declared before
    // the Worker that uses it and thereby outlive it.
    run::EventSender sender;
    std::vector<run::RunEvent> events;

private:
    run::EventReceiver receiver_;
};

// Counts lost samples as well as answered ones, and does not tell lanes apart: a host that is also
// the gateway is counted on both.
std::size_t samples_of(const std::vector<run::RunEvent>& events, const std::string& host) {
    std::size_t count = 0;
    for (const auto& e : events) {
        if (const auto* s = std::get_if<run::events::PingSample>(&e)) {
            count += s->host == host ? 1 : 0;
        }
    }
    return count;
}

// Runs `body` on a thread and tells when it has returned. Leaving the scope sets the run's stop
// flag first, so that a failed assertion does not leave the test waiting for ever.
class Worker {
public:
    Worker(run::StopFlag& stop, std::function<void()> body)
        : stop_(stop), thread_([this, body = std::move(body)] {
              body();
              done_ = true;
          }) {}
    // The body refers to the test's locals, so the thread has to be joined before they go.
    // Declaring the Worker after them gives that order of destruction.
    ~Worker() {
        stop_ = true;
        thread_.join();
    }
    bool done() const { return done_; }
    // Leaves the flag alone and does not join, so a test can also check that a body ends of its
    // own accord, as it does for an unresolvable name.
    bool ends_within(std::chrono::milliseconds limit) const {
        return wait_until([this] { return done(); }, limit);
    }

private:
    run::StopFlag& stop_;
    // Written by the worker thread and read by the test thread, hence atomic. It turns true just
    // after the body has returned, slightly before the thread itself is gone.
    std::atomic<bool> done_{false};
    // Must stay the last member: members are initialised in this order, and the thread starts at
    // once and writes done_.
    std::thread thread_;
};

// Probes by really opening a socket, which is closed again on return. `why` is written on failure
// only.
bool icmp_usable(IpAddress::Family family, std::string& why) {
    auto socket = orlavin::platform::IcmpSocket::open(family);
    if (!socket) {
        why = "no ICMP socket may be opened here: " + socket.error();
    }
    return socket.ok();
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test would run on. Both address families are required, and the
// reason shown is that of the first one that fails.
#define SKIP_WITHOUT_ICMP()                                                                        \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!icmp_usable(IpAddress::Family::V4, why) || !icmp_usable(IpAddress::Family::V6, why))  \
            GTEST_SKIP() << why;                                                                   \
    } while (false)

// The reply line of loopback: 0 ms as a rule, but a loaded machine may take a millisecond or
// more; line and sample must agree either way.
void expect_loopback_cycle(const std::vector<run::RunEvent>& events, const std::string& host,
                           const std::string& address, unsigned lane) {
    // The first lane sends line, sample and log, the second lane no log. The exact count also
    // shows that no second cycle began before the stop took hold. A failed ASSERT leaves this
    // helper, not the calling test.
    ASSERT_EQ(events.size(), lane == run::lane_first ? 3u : 2u);
    const auto& out = std::get<run::events::Output>(events[0]);
    const auto& sample = std::get<run::events::PingSample>(events[1]);
    ASSERT_TRUE(sample.rtt_ms.has_value());
    // A sample of 0.5 stands for a reply in less than a millisecond, which the line shows as
    // "time<1ms"; a sample of 2.0 must go with "time=2ms".
    const std::string time = *sample.rtt_ms == 0.5
                                 ? std::string("time<1ms")
                                 : "time=" + std::to_string(int(*sample.rtt_ms)) + "ms";
    // The family of the address decides about the TTL part, since lines for IPv6 replies carry
    // none.
    const bool v4 = ip(address.c_str()).is_v4();
    const std::string line = "Reply from " + address + ": bytes=32 " + time + (v4 ? " TTL=64" : "");
    EXPECT_EQ(out.lane, lane);
    EXPECT_EQ(out.text, "[" + host + "] " + line + "\n");
    EXPECT_EQ(sample.host, host);
    EXPECT_EQ(sample.lane, lane);
    if (lane == run::lane_first) {
        // The log holds the same line without the "[host] " prefix, because the event names the
        // host separately.
        const auto& log = std::get<run::events::PingLog>(events[2]);
        EXPECT_EQ(log.host, host);
        EXPECT_EQ(log.line, line + "\n");
    }
}

} // namespace

TEST(PingText, LineAndSampleOfEachOutcome) {
    struct Case {
        EchoOutcome outcome;
        std::string line;
        std::optional<double> sample;
    };
    // An Ipv4Reply lists time, TTL, size and address, so {12, 117, 32, ...} reads "bytes=32
    // time=12ms TTL=117" and samples 12.0. A time of 0 prints as "time<1ms" and samples 0.5, which
    // keeps it apart from a real zero. Failures have no sample; 11010 gets words of its own, while
    // 11003 and 101 are printed as numbers.
    const Case cases[] = {
        {Ipv4Reply{0, 64, 32, ip("127.0.0.1")}, "Reply from 127.0.0.1: bytes=32 time<1ms TTL=64",
         0.5},
        {Ipv4Reply{12, 117, 32, ip("10.1.2.3")}, "Reply from 10.1.2.3: bytes=32 time=12ms TTL=117",
         12.0},
        {Ipv6Reply{0, ip("::1"), 32}, "Reply from ::1: bytes=32 time<1ms", 0.5},
        {Ipv6Reply{3, ip("2001:db8::1"), 32}, "Reply from 2001:db8::1: bytes=32 time=3ms", 3.0},
        {EchoFailure{11010}, "Request timed out.", std::nullopt},
        {EchoFailure{11003}, "ICMP error 11003", std::nullopt},
        {EchoFailure{101}, "ICMP error 101", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(echo_line(c.outcome), c.line);
        EXPECT_EQ(echo_sample(c.outcome), c.sample) << c.line;
    }
}

TEST(PingText, AddressChoicePrefersIpv4) {
    struct Case {
        std::vector<const char*> addresses;
        const char* chosen; // nullptr: none
    };
    const Case cases[] = {
        {{"::1", "127.0.0.1"}, "127.0.0.1"},
        {{"2001:db8::1", "10.0.0.2", "10.0.0.1"}, "10.0.0.2"},
        {{"2001:db8::1", "::1"}, "2001:db8::1"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<IpAddress> list;
        for (const char* a : c.addresses) {
            list.push_back(ip(a));
        }
        const auto chosen = ping_address(list);
        if (c.chosen == nullptr) {
            EXPECT_FALSE(chosen.has_value());
        } else {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(chosen->to_string(), c.chosen);
        }
    }
}

TEST(PingLoop, LoopbackCycleAndStopDuringTheWait) {
    SKIP_WITHOUT_ICMP();
    struct Case {
        const char* host;
        const char* address;
        unsigned lane;
    };
    // "localhost" comes from /etc/hosts: no query leaves the machine, and when it also lists
    // ::1 the IPv4 address must still win.
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", run::lane_first},
        {"::1", "::1", run::lane_first},
        {"localhost", "127.0.0.1", run::lane_first},
        {"127.0.0.1", "127.0.0.1", run::lane_second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " lane " + std::to_string(c.lane));
        Recorder recorder;
        run::StopFlag stop{false};
        Worker worker(stop, [&] { ping_loop(c.host, c.lane, recorder.sender, stop); });
        // Waiting for the full cycle, and not just its first event, makes sure that the stop falls
        // into the pause between cycles.
        const std::size_t per_cycle = c.lane == run::lane_first ? 3 : 2;
        ASSERT_TRUE(recorder.until([&](const auto& e) { return e.size() >= per_cycle; }));
        // The thread now waits for the next cycle: the flag must end that wait long before the
        // cycle is over. The latency itself (under 30 ms) is measured by bench_diagnostics.
        stop = true;
        // Two limits on purpose: a stop slower than 600 ms is recorded as a failure but the events
        // are still checked, whereas a worker still running after 2 s ends the test before they
        // are read.
        EXPECT_TRUE(worker.ends_within(600ms));
        ASSERT_TRUE(worker.ends_within(2s));
        // Picks up anything sent after the cycle, so that a surplus event breaks the exact count
        // checked next.
        recorder.drain();
        expect_loopback_cycle(recorder.events, c.host, c.address, c.lane);
    }
}

TEST(PingLoop, UnresolvableNameGivesOneLine) {
    Recorder recorder;
    run::StopFlag stop{false};
    {
        Worker worker(stop,
                      [&] { ping_loop(unresolvable, run::lane_first, recorder.sender, stop); });
        // The stop flag is still false here, so the loop has to give up by itself once the name
        // fails to resolve.
        ASSERT_TRUE(worker.ends_within(11s));
    }
    recorder.drain();
    // Comparing the whole list shows that a failed resolution sends neither a sample nor a log,
    // and that it is not repeated.
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"out 1: [" + unresolvable +
                                                         "] Could not resolve destination.\n"});
}

TEST(PingLoop, StopSetBeforeResolutionEndsWithoutAnyLine) {
    for (const std::string& host : {std::string("127.0.0.1"), unresolvable}) {
        Recorder recorder;
        run::StopFlag stop{true};
        // Called on the test thread itself, since a set flag must make it return without any help.
        // The two hosts show that this holds for an address literal as well as for a name that
        // would otherwise give an error line.
        ping_loop(host, run::lane_first, recorder.sender, stop);
        recorder.drain();
        EXPECT_TRUE(recorder.events.empty()) << host;
    }
}

TEST(PingScope, GatewayOrItsAbsence) {
    SKIP_WITHOUT_ICMP();
    for (const bool with_gateway : {false, true}) {
        SCOPED_TRACE(with_gateway ? "gateway 127.0.0.1" : "no gateway");
        Recorder recorder;
        run::StopFlag stop{false};
        const std::vector<std::string> hosts = {"127.0.0.1", "::1"};
        std::optional<IpAddress> gateway;
        if (with_gateway) {
            gateway = ip("127.0.0.1");
        }
        {
            Worker worker(stop, [&] { ping_scope(hosts, recorder.sender, stop, gateway); });
            // Two cycles each: the second one comes a second after the first.
            ASSERT_TRUE(recorder.until([&](const auto& e) {
                std::size_t lane2 = 0;
                for (const auto& ev : e) {
                    const auto* s = std::get_if<run::events::PingSample>(&ev);
                    lane2 += s != nullptr && s->lane == run::lane_second ? 1 : 0;
                }
                return samples_of(e, "::1") >= 2 && samples_of(e, "127.0.0.1") - lane2 >= 2 &&
                       (!with_gateway || lane2 >= 2);
            }));
            stop = true;
            ASSERT_TRUE(worker.ends_within(2s));
        }
        recorder.drain();

        std::map<std::string, std::vector<std::string>> lane1; // per host, in order
        std::vector<std::string> lane2;
        for (const auto& e : recorder.events) {
            const std::string text = describe(e);
            // The lane-2 tests come first, so any output or sample that reaches the later branches
            // belongs to lane 1.
            if (const auto* out = std::get_if<run::events::Output>(&e); out && out->lane == 2) {
                lane2.push_back(text);
            } else if (const auto* s = std::get_if<run::events::PingSample>(&e);
                       s && s->lane == 2) {
                lane2.push_back(text);
            } else if (const auto* out1 = std::get_if<run::events::Output>(&e)) {
                // Cuts the host out of the "[host] " prefix: in "[::1] Reply" the bracket closes
                // at index 4, so three characters from index 1 give "::1".
                lane1[out1->text.substr(1, out1->text.find(']') - 1)].push_back(text);
            } else if (const auto* s1 = std::get_if<run::events::PingSample>(&e)) {
                lane1[s1->host].push_back(text);
            } else if (const auto* log = std::get_if<run::events::PingLog>(&e)) {
                lane1[log->host].push_back(text);
            }
        }
        // Each host's own events stay in cycle order: line, sample, log.
        for (const auto& [host, texts] : lane1) {
            // A remainder would mean that the stop had cut a cycle short or that events of one
            // host were lost.
            ASSERT_EQ(texts.size() % 3, 0u) << host;
            for (std::size_t i = 0; i < texts.size(); i += 3) {
                // rfind with position 0 can match at the very start alone, so a result of 0 means
                // "starts with".
                EXPECT_EQ(texts[i].rfind("out 1: [" + host + "] Reply from ", 0), 0u) << texts[i];
                EXPECT_EQ(texts[i + 1].rfind("sample 1 " + host + ": ", 0), 0u) << texts[i + 1];
                EXPECT_EQ(texts[i + 2].rfind("log " + host + ": Reply from ", 0), 0u);
            }
        }
        EXPECT_EQ(lane1.size(), 2u);
        if (!with_gateway) {
            // Without a gateway, lane 2 carries this single line and no samples, while the
            // destinations are pinged as usual.
            EXPECT_EQ(lane2,
                      std::vector<std::string>{"out 2: Default IPv4 gateway unavailable.\n"});
        } else {
            ASSERT_GE(lane2.size(), 4u);
            // A cycle on lane 2 is two events, line and sample, so the index moves in pairs.
            for (std::size_t i = 0; i + 1 < lane2.size(); i += 2) {
                EXPECT_EQ(lane2[i].rfind("out 2: [127.0.0.1] Reply from 127.0.0.1: bytes=32 ", 0),
                          0u)
                    << lane2[i];
                EXPECT_EQ(lane2[i + 1].rfind("sample 2 127.0.0.1: ", 0), 0u) << lane2[i + 1];
            }
        }
    }
}

TEST(PingScope, SixtyFourDestinationsEndTogether) {
    SKIP_WITHOUT_ICMP();
    std::vector<std::string> hosts;
    for (int i = 1; i <= 64; ++i) {
        hosts.push_back("127.0.0." + std::to_string(i));
    }
    Recorder recorder;
    run::StopFlag stop{false};
    Worker worker(stop, [&] { ping_scope(hosts, recorder.sender, stop, ip("127.0.0.65")); });
    // Waits until each destination and the gateway has been sampled at least once, so that all 65
    // pings are known to be running when the stop comes.
    ASSERT_TRUE(recorder.until([&](const auto& e) {
        for (const auto& h : hosts) {
            if (samples_of(e, h) == 0) {
                return false;
            }
        }
        return samples_of(e, "127.0.0.65") > 0;
    }));
    stop = true;
    // One limit covers all 65 pings, so they have to stop side by side: at only 20 ms each, one
    // after the other would take 1.3 s.
    EXPECT_TRUE(worker.ends_within(1100ms));
}

namespace {

// Takes CAP_NET_RAW out of the calling thread's effective set (capabilities are per thread).
bool drop_raw_socket_capability() {
    // Version 3 describes 64 capabilities as two 32-bit halves, hence the array of two. The pid of
    // 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The current sets are read first because capset replaces them whole; starting from zeros
    // would drop the other capabilities as well.
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // CAP_NET_RAW is 13, so this clears bit 13 of the first half. The permitted set is left as it
    // is.
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

class PingNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = orlavin::test::netns_unavailable();
        if (!why.empty()) {
            // Returns before any namespace is made; a skip in SetUp also keeps the test body from
            // running.
            GTEST_SKIP() << why;
        }
        near_ = std::make_unique<orlavin::test::NetNamespace>("ping-near");
        far_ = std::make_unique<orlavin::test::NetNamespace>("ping-far");
        ASSERT_TRUE(orlavin::test::make_echo_pair(*near_, *far_));
    }

    // Held by pointer so that they are created after the check in SetUp and not along with the
    // fixture.
    std::unique_ptr<orlavin::test::NetNamespace> near_;
    std::unique_ptr<orlavin::test::NetNamespace> far_;
};

TEST_F(PingNamespaces, MixedRunWithLostRepliesInterleaves) {
    Recorder recorder;
    run::StopFlag stop{false};
    const std::vector<std::string> hosts = {"10.77.0.2", "10.77.0.3", "fd77::3"};
    // The Worker is created inside run() because a new thread starts in the network namespace of
    // the thread that creates it. The ASSERTs in here leave only the lambda.
    ASSERT_TRUE(near_->run([&] {
        Worker worker(stop, [&] { ping_scope(hosts, recorder.sender, stop, ip("10.77.0.3")); });
        ASSERT_TRUE(recorder.until(
            [&](const auto& e) {
                return samples_of(e, "fd77::3") >= 2 && samples_of(e, "10.77.0.3") >= 4 &&
                       samples_of(e, "10.77.0.2") >= 3;
            },
            8s));
        stop = true;
        ASSERT_TRUE(worker.ends_within(2500ms));
    }));
    recorder.drain();

    std::map<std::string, std::vector<std::string>> per_key;
    std::vector<std::string> lane1_hosts; // the order of lane-1 lines
    for (const auto& e : recorder.events) {
        const std::string text = describe(e);
        if (const auto* out = std::get_if<run::events::Output>(&e)) {
            const std::string host = out->text.substr(1, out->text.find(']') - 1);
            per_key[std::to_string(out->lane) + " " + host].push_back(text);
            if (out->lane == run::lane_first) {
                lane1_hosts.push_back(host);
            }
        } else if (const auto* s = std::get_if<run::events::PingSample>(&e)) {
            per_key[std::to_string(s->lane) + " " + s->host].push_back(text);
        } else if (const auto* log = std::get_if<run::events::PingLog>(&e)) {
            // A log event has no lane of its own to ask for; it goes under lane 1, whose cycles
            // are the ones that end with a log.
            per_key["1 " + log->host].push_back(text);
        } else {
            ADD_FAILURE() << text;
        }
    }
    ASSERT_EQ(per_key.size(), 4u);
    for (const auto& [key, texts] : per_key) {
        SCOPED_TRACE(key);
        const bool lane1 = key[0] == '1';
        // Skips the lane digit and the space: "1 fd77::3" gives "fd77::3".
        const std::string host = key.substr(2);
        const std::size_t step = lane1 ? 3 : 2;
        ASSERT_GE(texts.size(), 2 * step);
        // Stopping must not tear a cycle apart: 7 events on lane 1 would leave a remainder of 1.
        ASSERT_EQ(texts.size() % step, 0u);
        for (std::size_t i = 0; i < texts.size(); i += step) {
            if (host == "10.77.0.2") {
                EXPECT_EQ(
                    texts[i].rfind("out 1: [10.77.0.2] Reply from 10.77.0.2: bytes=32 time", 0), 0u)
                    << texts[i];
                EXPECT_NE(texts[i].find(" TTL=64\n"), std::string::npos) << texts[i];
                EXPECT_NE(texts[i + 1].find("sample 1 10.77.0.2: "), std::string::npos);
                // The answering host must not lose a reply merely because the others run into
                // their time-outs beside it.
                EXPECT_EQ(texts[i + 1].find("lost"), std::string::npos);
                EXPECT_EQ(texts[i + 2].rfind("log 10.77.0.2: Reply from 10.77.0.2: bytes=32 ", 0),
                          0u);
            } else {
                const std::string lane = key.substr(0, 1);
                EXPECT_EQ(texts[i], "out " + lane + ": [" + host + "] Request timed out.\n");
                EXPECT_EQ(texts[i + 1], "sample " + lane + " " + host + ": lost");
                if (lane1) {
                    EXPECT_EQ(texts[i + 2], "log " + host + ": Request timed out.\n");
                }
            }
        }
    }
    // The answering host goes on once a second while the others wait out their time-outs, so
    // its lines sit between theirs rather than before them all.
    const auto first_lost = std::find(lane1_hosts.begin(), lane1_hosts.end(), "10.77.0.3");
    // Looks for the answering host after the first time-out line. The order .2, .3, .2 passes,
    // while .2, .2, .3 fails, and so does a run without any line of 10.77.0.3.
    EXPECT_NE(std::find(first_lost, lane1_hosts.end(), "10.77.0.2"), lane1_hosts.end());
}

TEST_F(PingNamespaces, NoIcmpSocketAllowedGivesTheSystemError) {
    // No group may open datagram sockets here; without CAP_NET_RAW no raw one either.
    ASSERT_TRUE(near_->sysctl("net.ipv4.ping_group_range", "1 0"));
    Recorder recorder;
    run::StopFlag stop{false};
    bool dropped = false;
    ASSERT_TRUE(near_->run([&] {
        dropped = drop_raw_socket_capability();
        // Nothing sets the stop flag in this test, so ping_loop returns only because it gets no
        // socket. If the capability were still there it could go on pinging, so it is not called
        // then.
        if (dropped) {
            ping_loop("10.77.0.2", run::lane_first, recorder.sender, stop);
        }
    }));
    ASSERT_TRUE(dropped);
    recorder.drain();
    // The system's error takes the place of the reply line, and neither a sample nor a log follows
    // it.
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{
                                    "out 1: [10.77.0.2] Operation not permitted (os error 1)\n"});
}

TEST_F(PingNamespaces, StopDuringResolutionEndsWithoutAnyLine) {
    // Name server queries vanish: whatever the system resolver asks goes to the far end, which
    // forwards nothing, or to a loopback port that drops it.
    ASSERT_TRUE(near_->ip({"route", "add", "default", "via", "10.77.0.2"}));
    ASSERT_TRUE(near_->ip({"-6", "route", "add", "default", "via", "fd77::2"}));
    ASSERT_TRUE(near_->nft(R"(table inet dns_hole {
    chain input {
        type filter hook input priority 0; policy accept;
        udp dport 53 drop
        tcp dport 53 drop
    }
}
)"));
    Recorder recorder;
    run::StopFlag stop{false};
    ASSERT_TRUE(near_->run([&] {
        Worker worker(stop,
                      [&] { ping_loop("slow-name.test", run::lane_first, recorder.sender, stop); });
        // Here the time-out is the wanted result: 300 ms of silence show that the name is still
        // being looked up. The next check rules out that the loop is silent because it has already
        // ended.
        EXPECT_FALSE(recorder.until([](const auto& e) { return !e.empty(); }, 300ms));
        EXPECT_FALSE(worker.done()) << "the resolver answered at once";
        stop = true;
        // The flag must end the run although the lookup has had no answer, so the loop may not
        // depend on the resolver returning first.
        EXPECT_TRUE(worker.ends_within(1s));
    }));
    recorder.drain();
    // In particular, no "Could not resolve destination." may be sent for a lookup that was broken
    // off by the stop.
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{});
}

TEST(RunPing, HeaderThenPings) {
    struct Case {
        std::vector<std::string> hosts;
        bool include_nslookup;
        std::string header;
    };
    // The header lists the destinations as given, without resolving them, so the unresolvable name
    // appears too. An empty list simply leaves those lines out.
    const Case cases[] = {
        {{"127.0.0.1", unresolvable},
         true,
         "Orlavin continuous ping\nPing destination : 127.0.0.1\nPing destination : " +
             unresolvable + "\nInclude DNS Lookup : yes\n"},
        {{}, false, "Orlavin continuous ping\nInclude DNS Lookup : no\n"},
    };
    for (const auto& c : cases) {
        run::RunConfig config;
        config.operation = run::Operation::Ping;
        config.include_nslookup = c.include_nslookup;
        Recorder recorder;
        run::StopFlag stop{true}; // set: the ping threads end before their first line
        run_ping(config, c.hosts, std::chrono::steady_clock::now(), std::nullopt, recorder.sender,
                 stop);
        recorder.drain();
        // The gateway line is not a ping's, so it is sent even though the stop flag was set from
        // the start.
        EXPECT_EQ(recorder.texts(),
                  (std::vector<std::string>{"out 0: " + c.header,
                                            "out 2: Default IPv4 gateway unavailable.\n"}));
    }
}

TEST(RunPing, PublicInfoHoldsThePingsUntilFiveSecondsIntoTheRun) {
    run::RunConfig config;
    config.operation = run::Operation::Ping;
    config.public_info = true;
    const std::string header = "out 0: Orlavin continuous ping\nInclude DNS Lookup : no\n";
    const std::string no_gateway = "out 2: Default IPv4 gateway unavailable.\n";

    // A stop during the hold ends the run there.
    {
        Recorder recorder;
        run::StopFlag stop{false};
        Worker worker(stop, [&] {
            run_ping(config, {}, std::chrono::steady_clock::now(), std::nullopt, recorder.sender,
                     stop);
        });
        // The header is sent before the hold, so its arrival means the run has reached the point
        // where the stop is to be tried.
        ASSERT_TRUE(recorder.until([](const auto& e) { return !e.empty(); }));
        stop = true;
        ASSERT_TRUE(worker.ends_within(1s));
        recorder.drain();
        // The missing gateway line shows that the run ended in the hold and did not move on to the
        // pings.
        EXPECT_EQ(recorder.texts(), std::vector<std::string>{header});
    }
    // Otherwise the pings follow once 5 s have passed since the start.
    {
        Recorder recorder;
        run::StopFlag stop{false};
        // Sets the start 4.8 s back, so the hold has only 0.2 s left and the test need not wait
        // the full five.
        const auto run_start = std::chrono::steady_clock::now() - 4800ms;
        Worker worker(
            stop, [&] { run_ping(config, {}, run_start, std::nullopt, recorder.sender, stop); });
        // Testing for exactly 2 works because until() takes one event at a time and cannot step
        // past that size.
        ASSERT_TRUE(recorder.until([](const auto& e) { return e.size() == 2; }));
        // Catches a hold that ends too early; the time is taken after the gateway line has
        // arrived, so it cannot be less than the time of sending.
        EXPECT_GE(std::chrono::steady_clock::now() - run_start, 5s);
        EXPECT_EQ(recorder.texts(), (std::vector<std::string>{header, no_gateway}));
    }
}

// A whole ping run in a private network and mount namespace: the Local Network section finds
// the namespace's default route (or none), the public-IP lookup fails at once against a
// resolver that is not there, and the pings follow the header.
TEST(PingRun, WholeRunInAPrivateNetwork) {
    const std::string why = orlavin::test::netns_unavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    orlavin::test::TempDir dir;
    const std::string resolv_conf = (dir.path() / "resolv.conf").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // run reads it.
    std::ofstream(resolv_conf) << "nameserver 127.0.0.1\n";

    // The default route: via the far end's answering 10.77.0.2, out of the link without a next
    // hop (as a VPN or point-to-point link has it), or none.
    enum class Route { Via, NoNextHop, None };
    struct Case {
        Route route;
        std::vector<Target> targets;
        std::string header;
        std::vector<std::string> lost; // destinations whose echoes are dropped
    };
    const Case cases[] = {
        {Route::Via,
         {{"127.0.0.1", 80}, {"10.77.0.3", 80}, {"127.0.0.1", 443}},
         "Orlavin continuous ping\nPing destination : 127.0.0.1\nPing destination : "
         "10.77.0.3\nInclude DNS Lookup : no\n",
         {"10.77.0.3"}},
        {Route::NoNextHop,
         {{"127.0.0.1", 80}},
         "Orlavin continuous ping\nPing destination : 127.0.0.1\nInclude DNS Lookup : no\n",
         {}},
        {Route::None,
         {{"::1", 80}},
         "Orlavin continuous ping\nPing destination : ::1\nInclude DNS Lookup : no\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.route));
        const bool gateway = c.route != Route::None;
        // Made anew for each case so that no link or route is carried over; without a default
        // route it is never attached.
        orlavin::test::NetNamespace far("pingrun-far");
        run::RunConfig config;
        config.operation = run::Operation::Ping;
        config.targets = c.targets;
        config.include_local_info = true;
        Recorder recorder;
        run::StopFlag stop{false};
        const auto status = orlavin::test::run_isolated(resolv_conf, [&] {
            if (gateway) {
                ASSERT_TRUE(orlavin::test::attach_echo_far(far));
                ASSERT_TRUE(orlavin::test::run_program(
                    c.route == Route::Via
                        ? std::vector<std::string>{"ip", "route", "add", "default", "via",
                                                   "10.77.0.2"}
                        : std::vector<std::string>{"ip", "route", "add", "default", "dev", "v0"}));
            }
            Worker worker(stop, [&] { run_diagnostics(config, recorder.sender, stop); });
            ASSERT_TRUE(recorder.until(
                [&](const auto& e) {
                    for (const auto& t : c.targets) {
                        // With a link each target needs two samples, without one a single sample
                        // will do.
                        if (samples_of(e, t.host) < (gateway ? 2u : 1u)) {
                            return false;
                        }
                    }
                    return c.route != Route::Via
                               ? c.route == Route::None || samples_of(e, "0.0.0.0") >= 2
                               : samples_of(e, "10.77.0.2") >= 1;
                },
                10s));
            stop = true;
            ASSERT_TRUE(worker.ends_within(2500ms));
        });
        ASSERT_TRUE(status.ok()) << status.error();
        recorder.drain();

        // Joins the output text of each lane in order of arrival; samples and logs are left out,
        // as the checks below concern the text alone.
        std::array<std::string, run::lane_count> lanes;
        for (const auto& e : recorder.events) {
            if (const auto* out = std::get_if<run::events::Output>(&e)) {
                lanes[out->lane] += out->text;
            }
        }
        // Indexed by the value of Route, so the entries must keep the order Via, NoNextHop, None.
        const char* gateway_line[] = {"Gateway IP : 10.77.0.2\n", "Gateway IP : 0.0.0.0\n",
                                      "[Unavailable]"};
        EXPECT_NE(lanes[0].find(gateway_line[static_cast<int>(c.route)]), std::string::npos)
            << lanes[0];
        // The header comes last on lane 0, after the public-IP lookup.
        EXPECT_NE(lanes[0].find("\nPublic IP : Unavailable\n\n" + c.header), std::string::npos)
            << lanes[0];
        // Nothing may follow the header on lane 0, since the pings write to lanes 1 and 2.
        EXPECT_TRUE(lanes[0].ends_with(c.header)) << lanes[0];
        for (const auto& t : c.targets) {
            const bool lost = std::find(c.lost.begin(), c.lost.end(), t.host) != c.lost.end();
            const std::string expected =
                "[" + t.host + "] " + (lost ? "Request timed out." : "Reply from " + t.host);
            EXPECT_NE(lanes[1].find(expected), std::string::npos) << lanes[1];
        }
        if (c.route == Route::Via) {
            EXPECT_EQ(lanes[2].rfind("[10.77.0.2] Reply from 10.77.0.2: bytes=32 time", 0), 0u)
                << lanes[2];
        } else if (c.route == Route::NoNextHop) {
            // Every cycle fails, as the echo to no address does on Windows; nothing answers.
            EXPECT_EQ(lanes[2].rfind("[0.0.0.0] ICMP error 11050\n[0.0.0.0] ICMP error 11050\n", 0),
                      0u)
                << lanes[2];
            EXPECT_EQ(lanes[2].find("Reply"), std::string::npos) << lanes[2];
        } else {
            // The whole lane is compared, so a gateway ping without a gateway would show up here.
            EXPECT_EQ(lanes[2], "Default IPv4 gateway unavailable.\n");
        }
    }
}
