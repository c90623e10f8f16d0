// Reports that the program saves from real runs, read back by the import: each gives back the
// form that produced it. The runs happen in a private network namespace (root only) with a
// local DNS server, STUN server and IP services. With ORLAVIN_REPORT_FIXTURES set to a folder
// the saved reports are also copied there; tests/fixtures/reports holds copies made that way.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/desktop_app.hpp"
#include "app/run_control.hpp"
#include "app/window_state.hpp"
#include "diagnostics/report_import.hpp"
#include "platform/config.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "stun/stun_responder.hpp"
#include "support/isolation.hpp"
#include "support/local_dns.hpp"
#include "support/test_context.hpp"
#include "targets/targets.hpp"

using namespace orlavin;
using run::Operation;

namespace {

// Flattens an import into one line so that a single comparison covers every field and a failure
// shows them all. Each option brings its own leading space, so a ping with lookups reads "h | 443
// | nslookup" and one without options ends in "|".
std::string describe(const diagnostics::ReportImport& r) {
    std::string out = r.destinations + " | " + r.tcp_ports + " |";
    out += r.enable_tracert ? " tracert" : "";
    out += r.enable_tracetcp ? " tracetcp" : "";
    out += r.include_nslookup ? " nslookup" : "";
    out += r.trace_all_ips ? " all_ips" : "";
    return out;
}

// The targets a destinations and ports text stand for.
std::vector<targets::Target> targets_of(const std::string& destinations, const std::string& ports) {
    // Comparing parsed targets instead of text lets two spellings count as equal, for example
    // "LOOP.orlavin.test" and "loop.orlavin.test", or a line feed and a comma between entries.
    const auto port_list = targets::parse_tcp_ports(ports);
    EXPECT_TRUE(port_list.ok()) << ports;
    const auto list = targets::parse_destinations(destinations, *port_list);
    EXPECT_TRUE(list.ok()) << destinations;
    return list.ok() ? *list : std::vector<targets::Target>{};
}

// Each test fills a form, gets the saved report from `saved_report`, imports it and compares the
// result with what the form held. The temporary folder is new for each test, so a report found
// there belongs to that test's run.
class ReportRoundTrip : public testing::Test {
protected:
    void SetUp() override {
        if (!test::running_as_root()) {
            GTEST_SKIP() << "Needs root: the runs happen in a network namespace of their own.";
        }
        // The address matches the one the local DNS server is started on in `saved_report`, so
        // lookups made through this file end there.
        resolv_conf_ = (dir_.path() / "resolv.conf").string();
        std::ofstream(resolv_conf_) << "nameserver 127.0.0.1\n";
    }

    // Inside a private namespace with local services: `prepare` fills the form, the run goes
    // through start_run and the frame loop until `stop_when` holds (or the run ends), and the
    // report the program saved is returned.
    std::string saved_report(Operation operation,
                             const std::function<void(app::DesktopApp&)>& prepare,
                             const std::function<bool(app::DesktopApp&)>& stop_when = {}) {
        // Declared outside the lambda because the fatal assertions and the skip inside it need a
        // void function and return only from it. If one of them fires, the text stays empty and
        // the caller goes on, so callers must check for a skip themselves.
        std::string report;
        auto status = test::run_isolated(resolv_conf_, [&] {
            // The name has two addresses, which gives a trace of all addresses more than one to
            // follow.
            auto dns = test::LocalDnsServer::start(
                "127.0.0.1", "127.0.0.1 loop.orlavin.test\n127.0.0.2 loop.orlavin.test\n");
            ASSERT_TRUE(dns.ok()) << dns.error();
            // The IP services answer on loopback: 198.51.100.20 as the public address.
            httplib::Server services;
            services.Get("/json", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(R"({"ip":"198.51.100.20","city":"Example","org":"AS64496"})",
                                "application/json");
            });
            services.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("198.51.100.20", "text/plain");
            });
            // The port is bound before the listening thread starts, so its number is known at once
            // and can go into the origin below.
            const int port = services.bind_to_any_port("127.0.0.1");
            ASSERT_GT(port, 0);
            std::thread listener([&] { services.listen_after_bind(); });
            // Serves as a scope guard: a shared_ptr calls its deleter even for a null pointer. It
            // is declared after the server and the thread, so on every way out, failed assertions
            // included, it stops the server and joins the thread before either is destroyed.
            // Destroying a thread that is still joinable would end the process.
            const std::shared_ptr<void> stop_services(nullptr, [&](void*) {
                services.stop();
                listener.join();
            });
            test::StunResponder stun(test::ResponderScript{});
            // The program reads these once per process.
            const std::string origin = "http://127.0.0.1:" + std::to_string(port);
            setenv("ORLAVIN_IPINFO_ORIGIN", origin.c_str(), 1);
            setenv("ORLAVIN_PUBLIC_IP_URL", (origin + "/plain").c_str(), 1);
            setenv("ORLAVIN_STUN_SERVERS", stun.server_entry().c_str(), 1);
            setenv("ORLAVIN_STUN_LAB", "1", 1);
            const auto& config = platform::config();
            // If the configuration was read earlier in this process, the variables set above have
            // no effect and the run would use other servers. The test is skipped then instead of
            // running with them.
            if (config.stun_servers != std::vector<std::string>{stun.server_entry()} ||
                config.ip_info_origin != origin) {
                GTEST_SKIP() << "The configuration was read before this test could set it; "
                                "run the test alone, as ctest does.";
            }
            auto ctx = std::make_shared<test::TestContext>();
            auto app = shell::create_app(ctx, dir_.path() / "settings");
            app->output_folder = (dir_.path() / "reports").string();
            app->public_info = false;
            app->include_local_info = true;
            // `prepare` comes after the defaults so it can override them, and before the frame and
            // start_run so the run sees the finished form.
            prepare(*app);
            shell::update(*app, ctx);
            const auto started = app::start_run(*app, operation, ctx);
            ASSERT_TRUE(started.ok()) << started.error();
            ASSERT_TRUE(test::frames_until(
                *app, ctx,
                [&] {
                    // The condition is evaluated again and again while frames are driven. An empty
                    // `stop_when` is false, so such a run has to end by itself. Otherwise the flag
                    // is set, and the loop still waits until the run has ended, since the report
                    // is read right after.
                    if (stop_when && app->run_active() && stop_when(*app)) {
                        app->stop_flag->store(true);
                    }
                    return !app->run_active();
                },
                std::chrono::seconds(120)));
            std::error_code ec;
            // One run leaves one report, so the loop keeps the last file it reads. If the folder
            // is missing, the error code makes the loop end at once and the report stays empty.
            for (const auto& entry : std::filesystem::directory_iterator(app->output_folder, ec)) {
                report = test::read_file(entry.path());
            }
        });
        EXPECT_TRUE(status.ok()) << status.error();
        return report;
    }

    // Does nothing unless the variable is set. Binary mode keeps the copy byte for byte equal to
    // the report.
    static void keep_copy(const std::string& name, const std::string& report) {
        if (const char* folder = std::getenv("ORLAVIN_REPORT_FIXTURES")) {
            std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << report;
        }
    }

    test::TempDir dir_;
    std::string resolv_conf_;
};

} // namespace

TEST_F(ReportRoundTrip, TraceOfEveryAddressOnTwoPortsWithAnIpv6Destination) {
    const std::string destinations = "loop.orlavin.test, ::1";
    const std::string ports = "9, 10";
    const std::string report = saved_report(Operation::Trace, [&](app::DesktopApp& app) {
        app.destinations_text = destinations;
        app.tcp_ports_text = ports;
        app.trace_all_ips = true;
        app.include_nslookup = true;
        app.enable_tracert = true;
        app.enable_tracetcp = true;
    });
    // The skip inside `saved_report` ended only its lambda. Without this return the test would go
    // on to import an empty report and fail.
    if (IsSkipped()) {
        return;
    }
    keep_copy("trace_all_ips.txt", report);

    const auto imported = diagnostics::parse_report_import(report);
    ASSERT_TRUE(imported.ok()) << imported.error() << "\n" << report;
    // The traced addresses give their name back; ::1 has no TCP traces, so no ports of its own.
    EXPECT_EQ(describe(*imported),
              "loop.orlavin.test:9, loop.orlavin.test:10, ::1 | 9,10 | tracert tracetcp nslookup "
              "all_ips");
    // The imported text lists name and port pairs, yet it must expand to the same targets in the
    // same order as the form's. The bare ::1 takes both 9 and 10 from the port text.
    EXPECT_EQ(targets_of(imported->destinations, imported->tcp_ports),
              targets_of(destinations, ports));
}

TEST_F(ReportRoundTrip, NatTestNamesNoDestination) {
    // The form holds a destination on purpose: a NAT test does not use it, so it must not turn up
    // in the import.
    const std::string report = saved_report(
        Operation::Nat, [](app::DesktopApp& app) { app.destinations_text = "loop.orlavin.test"; });
    if (IsSkipped()) {
        return;
    }
    keep_copy("nat.txt", report);
    ASSERT_NE(report.find("NAT Test Summary"), std::string::npos) << report;
    const auto imported = diagnostics::parse_report_import(report);
    // The message dereferences the import, which is valid because it is only evaluated when this
    // assertion fails, that is, when the import succeeded.
    ASSERT_FALSE(imported.ok()) << describe(*imported);
    EXPECT_EQ(imported.error(), "No destinations were found in this report.");
}

TEST_F(ReportRoundTrip, PingOfANameAnAddressAndAnIpv6Address) {
    const std::string destinations = "LOOP.orlavin.test, 127.0.0.2\n::1";
    const auto replies = [](const std::string& log, const std::string& host) {
        std::size_t count = 0;
        for (auto at = log.find("[" + host + "] Reply from"); at != std::string::npos;
             at = log.find("[" + host + "] Reply from", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::string report = saved_report(
        Operation::Ping,
        [&](app::DesktopApp& app) {
            app.destinations_text = destinations;
            app.include_nslookup = true;
        },
        [&](app::DesktopApp& app) {
            const std::string& log = app.lane_logs[1];
            // Waits for two replies from every destination before stopping, so all three are sure
            // to be in the report. The name is searched in lower case although the form has it in
            // capitals.
            return replies(log, "loop.orlavin.test") >= 2 && replies(log, "127.0.0.2") >= 2 &&
                   replies(log, "::1") >= 2;
        });
    if (IsSkipped()) {
        return;
    }
    keep_copy("ping.txt", report);

    const auto imported = diagnostics::parse_report_import(report);
    ASSERT_TRUE(imported.ok()) << imported.error() << "\n" << report;
    // A ping has no ports, so the import falls back to 443, and the targets compared below are
    // built with the same port.
    EXPECT_EQ(describe(*imported), "loop.orlavin.test, 127.0.0.2, ::1 | 443 | nslookup");
    EXPECT_EQ(targets_of(imported->destinations, imported->tcp_ports),
              targets_of(destinations, "443"));
}
