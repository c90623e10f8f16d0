// The settings window without a window: its form read from the kept settings, the objects a
// save hands on, the save's success and failure paths, the masked password, the tabs and their
// scroll areas, Escape, and the output folder chosen and saved at once.

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "app/service_state.hpp"
#include "app/settings_form.hpp"
#include "imgui_harness.hpp"
#include "platform/tcp_listener.hpp"
#include "scripted_dialogs.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"
#include "ui/main_window.hpp"
#include "ui/settings_window.hpp"

namespace {

using namespace orlavin::ui;
using orlavin::app::DesktopApp;
using orlavin::app::SettingsForm;
using orlavin::app::SettingsTab;
using orlavin::test::ImGuiHarness;
using orlavin::test::ScriptedDialogs;
using orlavin::test::TempDir;
using orlavin::test::TestContext;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A shell that can open the second window and has a scripted chooser.
class WindowContext : public TestContext {
public:
    orlavin::platform::FileDialogs& file_dialogs() override { return dialogs; }
    bool open_second_window(const orlavin::app::SecondWindowOptions& options) override {
        opened.push_back(options);
        second_open = true;
        return true;
    }
    void close_second_window() override { second_open = false; }
    bool second_window_open() const override { return second_open; }
    bool second_window_close_requested() const override { return close_button; }

    ScriptedDialogs dialogs;
    std::vector<orlavin::app::SecondWindowOptions> opened;
    bool second_open = false;
    bool close_button = false;
};

// An application whose settings folder is a fresh one, with the defaults a first start has.
struct Desk {
    TempDir dir;
    DesktopApp app;
    std::shared_ptr<WindowContext> ctx = std::make_shared<WindowContext>();

    Desk() {
        app.service = orlavin::app::new_service_state(dir.path() / "settings", nullptr);
        fs::create_directories(app.service.settings_folder);
        app.output_folder = (dir.path() / "reports").string();
        ctx->drawable = true;
    }
    fs::path settings_file() const { return app.service.settings_folder / "settings.json"; }
    Json saved() const { return Json::parse(orlavin::test::read_file(settings_file())); }
};

TEST(SettingsForm, ReadsTheKeptValuesAndKeepsDefaultsForWhatIsMissingOrOdd) {
    const SettingsForm defaults = orlavin::app::settings_form_from_json(nullptr, nullptr, true);
    EXPECT_FALSE(defaults.web_enabled);
    EXPECT_TRUE(defaults.https);
    EXPECT_FALSE(defaults.force_https);
    EXPECT_EQ(defaults.http_port, "7466");
    EXPECT_EQ(defaults.https_port, "7467");
    EXPECT_FALSE(defaults.require_login);
    EXPECT_EQ(defaults.username, "admin");
    EXPECT_TRUE(defaults.password.empty());
    EXPECT_TRUE(defaults.cert_file.empty());
    EXPECT_TRUE(defaults.key_file.empty());
    EXPECT_FALSE(defaults.windows_startup);
    EXPECT_FALSE(defaults.tray);
    EXPECT_FALSE(defaults.start_hidden);
    EXPECT_TRUE(defaults.check_updates);
    EXPECT_EQ(defaults.device_name, orlavin::platform::host_name());
    EXPECT_TRUE(defaults.status.empty());
    EXPECT_FALSE(defaults.open);

    const Json webserver{{"enabled", true},     {"https", false},           {"force_https", true},
                         {"http_port", 8080},   {"https_port", "+8443"},    {"require_login", true},
                         {"username", "root"},  {"password_hash", "ab:cd"}, {"cert_file", "/c.pem"},
                         {"key_file", "/k.pem"}};
    const Json startup{{"windows_startup", true}, {"tray", true}, {"start_hidden", true}};
    const SettingsForm stored = orlavin::app::settings_form_from_json(webserver, startup, false);
    EXPECT_TRUE(stored.web_enabled);
    EXPECT_FALSE(stored.https);
    EXPECT_TRUE(stored.force_https);
    EXPECT_EQ(stored.http_port, "8080") << "a number is shown in decimal";
    EXPECT_EQ(stored.https_port, "+8443") << "a string is shown as stored";
    EXPECT_TRUE(stored.require_login);
    EXPECT_EQ(stored.username, "root");
    EXPECT_TRUE(stored.password.empty()) << "the hash never fills the password field";
    EXPECT_EQ(stored.cert_file, "/c.pem");
    EXPECT_EQ(stored.key_file, "/k.pem");
    EXPECT_TRUE(stored.windows_startup && stored.tray && stored.start_hidden);
    EXPECT_FALSE(stored.check_updates);

    // Members of another type, and objects that are not objects, leave the defaults.
    const Json odd{{"enabled", "yes"}, {"https", 1}, {"http_port", true}, {"username", 7}};
    const SettingsForm kept = orlavin::app::settings_form_from_json(odd, Json::array(), true);
    EXPECT_FALSE(kept.web_enabled);
    EXPECT_TRUE(kept.https);
    EXPECT_EQ(kept.http_port, "7466");
    EXPECT_EQ(kept.username, "admin");
    EXPECT_FALSE(kept.tray);
}

TEST(SettingsForm, ASaveCarriesThePasswordOnlyWhenOneWasTyped) {
    SettingsForm form;
    form.http_port = "8080";
    orlavin::app::SettingsUpdate update = orlavin::app::settings_update_from_form(form);
    EXPECT_EQ(update.webserver, (Json{{"enabled", false},
                                      {"https", true},
                                      {"force_https", false},
                                      {"http_port", "8080"},
                                      {"https_port", "7467"},
                                      {"username", "admin"},
                                      {"require_login", false},
                                      {"cert_file", ""},
                                      {"key_file", ""}}));
    EXPECT_EQ(update.startup,
              (Json{{"windows_startup", false}, {"tray", false}, {"start_hidden", false}}));
    EXPECT_TRUE(update.check_updates);

    form.password = "secret-words";
    update = orlavin::app::settings_update_from_form(form);
    EXPECT_EQ(update.webserver["password"], "secret-words");
}

TEST(SettingsForm, AReloadKeepsWhatTheWindowShowsOfItself) {
    Desk desk;
    SettingsForm& form = desk.app.settings_form;
    form.open = true;
    form.tab = SettingsTab::Updates;
    form.status = "Settings saved.";
    form.password = "typed so far";
    form.http_port = "1";
    desk.app.service.webserver["http_port"] = 9000;
    orlavin::app::reload_settings_form(desk.app);
    EXPECT_EQ(form.http_port, "9000");
    EXPECT_TRUE(form.open);
    EXPECT_EQ(form.tab, SettingsTab::Updates);
    EXPECT_EQ(form.status, "Settings saved.");
    EXPECT_EQ(form.password, "typed so far");
}

TEST(SettingsSave, ASuccessStoresTheHashClearsThePasswordAndSaysSo) {
    Desk desk;
    SettingsForm& form = desk.app.settings_form;
    form = orlavin::app::settings_form_from_json(desk.app.service.webserver,
                                                 desk.app.service.startup, true);
    form.http_port = "8123";
    form.require_login = true;
    form.password = "long enough password";
    form.check_updates = false;
    save_settings_form(desk.app, desk.ctx);

    EXPECT_EQ(form.status, "Settings saved.");
    EXPECT_TRUE(form.password.empty());
    const Json saved = desk.saved();
    EXPECT_EQ(saved["webserver"]["http_port"], 8123);
    EXPECT_EQ(saved["check_updates"], false);
    const std::string hash = saved["webserver"]["password_hash"].get<std::string>();
    EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{16,}:[0-9a-f]{64}"))) << hash;
    EXPECT_EQ(desk.app.service.webserver, saved["webserver"]);
    EXPECT_FALSE(saved["webserver"].contains("password"));
    EXPECT_EQ(orlavin::test::read_file(desk.settings_file()).find("long enough password"),
              std::string::npos);

    // Saved again without a password, the hash stays.
    form.http_port = "8124";
    save_settings_form(desk.app, desk.ctx);
    EXPECT_EQ(form.status, "Settings saved.");
    EXPECT_EQ(desk.saved()["webserver"]["password_hash"], hash);
    EXPECT_EQ(desk.saved()["webserver"]["http_port"], 8124);
}

TEST(SettingsSave, AFailureShowsItsTextAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Desk&)> change;
        std::string status;
    };
    const std::vector<Case> cases{
        {"a short password", [](Desk& d) { d.app.settings_form.password = "7 chars"; },
         "Use an admin password of 8\xE2\x80\x93"
         "256 characters."},
        {"a bad port", [](Desk& d) { d.app.settings_form.http_port = "70000"; },
         "Invalid http_port."},
        {"hidden without a tray", [](Desk& d) { d.app.settings_form.start_hidden = true; },
         "Enable the tray before starting minimized."},
        {"an unwritable settings folder",
         [](Desk& d) {
             fs::remove_all(d.app.service.settings_folder);
             std::ofstream(d.app.service.settings_folder) << "a file, not a folder";
             d.app.settings_form.http_port = "8000";
             d.app.settings_form.password = "long enough password";
         },
         "Could not save settings: "},
    };
    for (const Case& c : cases) {
        Desk desk;
        SettingsForm& form = desk.app.settings_form;
        form = orlavin::app::settings_form_from_json(desk.app.service.webserver,
                                                     desk.app.service.startup, true);
        const Json webserver = desk.app.service.webserver;
        const Json startup = desk.app.service.startup;
        c.change(desk);
        const std::string password = form.password;
        save_settings_form(desk.app, desk.ctx);
        EXPECT_TRUE(form.status.starts_with(c.status)) << c.name << ": " << form.status;
        EXPECT_EQ(form.password, password) << c.name << ": the typed password stays";
        EXPECT_EQ(desk.app.service.webserver, webserver) << c.name;
        EXPECT_EQ(desk.app.service.startup, startup) << c.name;
        EXPECT_FALSE(desk.app.service.web_restart_deadline) << c.name;
        EXPECT_FALSE(fs::is_regular_file(desk.settings_file())) << c.name;
    }
}

// Draws one field row, clicks into it, types `text`, selects all and copies.
std::string typed_and_copied(bool masked, const std::string& text) {
    ImGuiHarness ui(ImVec2(600, 200));
    std::string value;
    const auto draw = [&] {
        labelled_field_row("Admin password", value, masked);
    };
    ui.frame(draw);
    ui.click(ImVec2(300, 15), draw);
    for (char c : text) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    }
    ui.frame(draw);
    EXPECT_EQ(value, text) << "typed into the field";
    ui.ctrl(true);
    ui.press(ImGuiKey_A, draw);
    ui.press(ImGuiKey_C, draw);
    ui.ctrl(false);
    ui.frame(draw);
    return ui.clipboard();
}

TEST(SettingsWindow, ThePasswordFieldIsMaskedAndNeverCopied) {
    EXPECT_EQ(typed_and_copied(false, "plain text"), "plain text") << "an ordinary row copies";
    EXPECT_EQ(typed_and_copied(true, "hunter22"), "") << "the masked row gives nothing away";
}

TEST(SettingsWindow, EachTabHasAScrollAreaOfItsOwnThatKeepsItsPosition) {
    Desk desk;
    ImGuiHarness ui(ImVec2(620, 420));
    desk.app.settings_form.open = true;
    const auto draw = [&] {
        settings_panel_ui(desk.app, desk.ctx);
    };
    for (std::size_t i = 0; i < settings_tab_names.size(); ++i) {
        desk.app.settings_form.tab = static_cast<SettingsTab>(i);
        ui.frame(draw);
        ui.frame(draw);
        const std::string name = "settings-body-" + std::string(settings_tab_names[i]);
        ImGuiWindow* body = orlavin::test::active_child(name);
        ASSERT_NE(body, nullptr) << name;
        for (std::size_t j = 0; j < settings_tab_names.size(); ++j) {
            if (j != i) {
                EXPECT_EQ(orlavin::test::active_child("settings-body-" +
                                                      std::string(settings_tab_names[j])),
                          nullptr);
            }
        }
    }
    // The web-server tab is taller than a small window: scrolled down, it stays so after a
    // visit to another tab.
    desk.app.settings_form.tab = SettingsTab::Webserver;
    ui.frame(draw);
    ImGuiWindow* web = orlavin::test::active_child("settings-body-Webserver");
    ASSERT_NE(web, nullptr);
    ASSERT_GT(web->ScrollMax.y, 0.0f) << "the tab needs a scroll bar at this height";
    ImGui::SetScrollY(web, 40.0f);
    ui.frame(draw);
    desk.app.settings_form.tab = SettingsTab::Startup;
    ui.frame(draw);
    EXPECT_EQ(orlavin::test::active_child("settings-body-Startup")->Scroll.y, 0.0f);
    desk.app.settings_form.tab = SettingsTab::Webserver;
    ui.frame(draw);
    EXPECT_EQ(orlavin::test::active_child("settings-body-Webserver")->Scroll.y, 40.0f);
}

TEST(SettingsWindow, TheToolbarOpensItAndEscapeOrTheCloseButtonCloseIt) {
    Desk desk;
    ImGuiHarness ui;
    desk.app.service.webserver["http_port"] = 9001;
    desk.app.settings_form.status = "left from before";
    // The toolbar alone, its first button ("Settings") at the window's top-left padding.
    const auto toolbar = [&] {
        toolbar_ui(desk.app, 34.0f, *desk.ctx);
    };
    ui.frame(toolbar);
    ui.click(ImVec2(40.0f, 20.0f), toolbar);
    ASSERT_EQ(desk.ctx->opened.size(), 1u);
    const orlavin::app::SecondWindowOptions& options = desk.ctx->opened[0];
    EXPECT_EQ(options.title, "Orlavin Settings");
    EXPECT_EQ(options.inner, (std::array<float, 2>{620.0f, 680.0f}));
    EXPECT_EQ(options.minimum, (std::array<float, 2>{500.0f, 420.0f}));
    EXPECT_TRUE(options.dark_title_bar);
    EXPECT_TRUE(desk.app.settings_form.open);
    EXPECT_EQ(desk.app.settings_form.http_port, "9001") << "filled from the kept values";
    EXPECT_TRUE(desk.app.settings_form.status.empty());

    const auto second = [&] {
        settings_viewport_ui(desk.app, desk.ctx);
    };
    ui.frame(second);
    EXPECT_TRUE(desk.app.settings_form.open);
    ui.press(ImGuiKey_Escape, second);
    EXPECT_FALSE(desk.app.settings_form.open) << "Escape closes it";
    EXPECT_FALSE(desk.ctx->second_open);

    open_settings_window(desk.app, *desk.ctx);
    desk.ctx->close_button = true;
    ui.frame(second);
    EXPECT_FALSE(desk.app.settings_form.open) << "the close button closes it";
    EXPECT_FALSE(desk.ctx->second_open);
}

TEST(SettingsWindow, ANewOutputFolderIsSavedAtOnceAndAFailedReportSavedThere) {
    Desk desk;
    DesktopApp& app = desk.app;
    // A report whose save failed: its folder is a file.
    auto storage = orlavin::app::open_report_storage();
    ASSERT_TRUE(storage);
    app.report_storage.emplace(std::move(storage).value());
    orlavin::app::append_output_line(app, 0, "information\n");
    const fs::path blocker = desk.dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    app.output_folder = blocker.string();
    ASSERT_FALSE(orlavin::app::save_report(app));
    ASSERT_TRUE(app.report_save_failed);

    pick_output_folder(desk.ctx->dialogs, app.output_folder);
    ASSERT_TRUE(desk.ctx->dialogs.asked);
    EXPECT_EQ(desk.ctx->dialogs.asked->title, "Output Folder");
    EXPECT_TRUE(desk.ctx->dialogs.asked->folder);
    EXPECT_EQ(desk.ctx->dialogs.asked->start_folder, blocker);

    const fs::path chosen = desk.dir.path() / "new reports";
    fs::create_directories(chosen);
    desk.ctx->dialogs.finish(chosen);
    ImGuiHarness ui;
    ui.frame([&] { draw_main_window(app, desk.ctx, desk.ctx->dialogs); });
    EXPECT_EQ(app.output_folder, chosen.string());
    EXPECT_EQ(desk.saved()["output_folder"], chosen.string()) << "saved at once";
    EXPECT_FALSE(app.report_save_failed);
    EXPECT_EQ(orlavin::test::names_in(chosen).size(), 1u) << app.main_status;
    EXPECT_NE(app.main_status.find("Saved: " + chosen.string()), std::string::npos)
        << app.main_status;
}

TEST(SettingsWindow, CheckNowStartsTheUpdateCheckAndShowsItsStatus) {
    Desk desk;
    ImGuiHarness ui(ImVec2(620, 680));
    desk.app.settings_form.tab = SettingsTab::Updates;
    const auto draw = [&] {
        settings_panel_ui(desk.app, desk.ctx);
    };
    ui.frame(draw);
    // The card's body starts 21 points in and 19 down; the toggle row (28) and 6 points of space
    // come before the button.
    ui.click(ImVec2(60.0f, 19.0f + 30.0f + 10.0f + 28.0f + 6.0f + 15.0f), draw);
    EXPECT_TRUE(desk.app.service.update_check_busy);
    EXPECT_EQ(desk.app.service.update_status, "Checking for updates\xE2\x80\xA6");
    // The check (of a closed local port) answers on the background channel.
    std::optional<orlavin::app::BackgroundResult> result;
    ASSERT_TRUE(orlavin::test::wait_until(
        [&] { return (result = desk.app.service.result_receiver.try_recv()).has_value(); },
        std::chrono::seconds(20)));
    EXPECT_TRUE(std::holds_alternative<orlavin::app::results::UpdateCheck>(*result));
}

TEST(SettingsWindow, TheRemoteAccessButtonsCopyTheKeyAndShowWhyTheyCannotUnlink) {
    Desk desk;
    ImGuiHarness ui(ImVec2(620, 680));
    desk.app.settings_form.tab = SettingsTab::RemoteAccess;
    desk.app.service.device_credentials = Json{{"share_key", "KEY-1"}};
    const auto draw = [&] {
        settings_panel_ui(desk.app, desk.ctx);
    };
    ui.frame(draw);
    // The buttons' row, below the heading, the device name, the status, the accounts line and
    // the three hint lines: "Generate / Regenerate Key" (190 wide), "Copy Device Key" (130),
    // "Disable Remote Access" (170), 8 apart.
    const float row = 59.0f + 24.0f + 30.0f + 24.0f + 24.0f + 33.0f + 8.0f + 15.0f;
    ui.click(ImVec2(21.0f + 190.0f + 8.0f + 65.0f, row), draw);
    EXPECT_EQ(desk.ctx->clipboard, "KEY-1");
    EXPECT_EQ(desk.app.main_status, "Device key copied.");

    // While a registration runs the device cannot be unlinked: the form says why.
    desk.app.service.device_key_busy = true;
    ui.click(ImVec2(21.0f + 190.0f + 8.0f + 130.0f + 8.0f + 85.0f, row), draw);
    EXPECT_EQ(desk.app.settings_form.status, "Wait for device registration to finish.");
    desk.app.service.device_key_busy = false;
    ui.click(ImVec2(21.0f + 190.0f + 8.0f + 130.0f + 8.0f + 85.0f, row), draw);
    EXPECT_TRUE(desk.app.service.device_credentials.is_null()) << "disabled";
}

} // namespace
