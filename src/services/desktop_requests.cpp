/*
 * Turns named desktop requests, each with JSON parameters, into calls on the application state.
 * The frame step takes requests from the queue, looks the action name up in one table and sends
 * the handler's reply back, either JSON or an error text. Both start actions go through one path
 * that reads the options over the current form, fills the form in and starts the run. Remote jobs
 * are tracked by the pending and finished job kept in the service state, which the remote handlers
 * set or compare. Handlers work on the state without locking, so they must stay on the GUI thread.
 */
#include "services/desktop_requests.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/os_integration.hpp"
#include "app/report_files.hpp"
#include "app/run_control.hpp"
#include "app/settings_file.hpp"
#include "app/settings_form.hpp"
#include "diagnostics/report_file.hpp"
#include "platform/base64.hpp"
#include "services/services.hpp"
#include "services/state_snapshot.hpp"
#include "services/web_control.hpp"

namespace orlavin::services {

namespace {

using app::DesktopApp;
using app::DesktopReply;
using app::GuiContext;
using run::Operation;

using Ctx = std::shared_ptr<GuiContext>;

// Shared by two refusals, a busy program and an unknown action name, so a caller cannot tell them
// apart by the text.
const char* const busy_text = "Action unavailable while Orlavin is busy.";

// The six run options of the form, in the order a request's options are read.
constexpr std::array<std::pair<const char*, bool DesktopApp::*>, 6> run_flags{{
    {"public_info", &DesktopApp::public_info},
    {"include_local_info", &DesktopApp::include_local_info},
    {"include_nslookup", &DesktopApp::include_nslookup},
    {"trace_all_ips", &DesktopApp::trace_all_ips},
    {"enable_tracert", &DesktopApp::enable_tracert},
    {"enable_tracetcp", &DesktopApp::enable_tracetcp},
}};

// Index of enable_tracetcp in run_flags, needed for the Npcap check. The assertion stops the build
// if the table is reordered without changing this number.
constexpr std::size_t tracetcp_flag = 5;
static_assert(run_flags[tracetcp_flag].second == &DesktopApp::enable_tracetcp);

// What a run request may change on the form.
struct FormValues {
    std::string destinations;
    std::string ports;
    std::array<bool, run_flags.size()> flags{};
};

// Copies the form's values, so the result stays valid as a backup while the form is overwritten.
// Flags follow the order of run_flags, which set_form relies on to put them back.
FormValues form_of(const DesktopApp& app) {
    FormValues form{app.destinations_text, app.tcp_ports_text, {}};
    for (std::size_t i = 0; i < run_flags.size(); ++i) {
        form.flags[i] = app.*run_flags[i].second;
    }
    return form;
}

void set_form(DesktopApp& app, FormValues form) {
    app.destinations_text = std::move(form.destinations);
    app.tcp_ports_text = std::move(form.ports);
    for (std::size_t i = 0; i < run_flags.size(); ++i) {
        app.*run_flags[i].second = form.flags[i];
    }
}

// Yields null for a missing key and also when the value is no object at all, so handlers can pass
// parameters of any JSON type. The pointer refers into the object and lives only as long as it
// does.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as missing here. The result borrows the text from the object, so
// callers copy it before keeping it.
const std::string* string_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

struct RunRequest {
    Operation operation = Operation::Trace;
    FormValues form;
};

// The options of a run request over the current form, read in their fixed order; the first
// bad one ends the reading with its text.
platform::Result<RunRequest> read_run_options(const DesktopApp& app, const Json& options) {
    RunRequest request;
    request.form = form_of(app);
    // A missing or non-text operation leaves the default, Trace; a text that names no operation is
    // refused.
    if (const Json* operation = member(options, "operation"); operation && operation->is_string()) {
        std::optional<Operation> named =
            run::operation_from_word(operation->get_ref<const std::string&>());
        if (!named) {
            return platform::fail("Invalid operation.");
        }
        request.operation = *named;
    }
    // Destinations are never inherited from the form: a request without them asks for an empty
    // list. Ports and flags that are missing keep the form's present values.
    request.form.destinations.clear();
    if (const std::string* destinations = string_member(options, "destinations")) {
        // Counts bytes, not entries: 100000 bytes still pass, 100001 are refused.
        if (destinations->size() > max_request_destinations) {
            return platform::fail("Destination list is too large.");
        }
        request.form.destinations = *destinations;
    }
    // A text replaces the ports field as it stands, and the number 443 becomes "443". A negative
    // number, a fraction or another type is no error and leaves the form's ports in place.
    if (const Json* port = member(options, "port")) {
        if (port->is_string()) {
            request.form.ports = port->get<std::string>();
        } else if (port->is_number_unsigned()) {
            // The JSON library keeps signed and unsigned integers apart, so a non-negative value
            // stored as signed needs the branch below.
            request.form.ports = std::to_string(port->get<std::uint64_t>());
        } else if (port->is_number_integer() && port->get<std::int64_t>() >= 0) {
            request.form.ports = std::to_string(port->get<std::int64_t>());
        }
    }
    for (std::size_t i = 0; i < run_flags.size(); ++i) {
        const Json* flag = member(options, run_flags[i].first);
        if (!flag) {
            continue;
        }
        // Only true and false are accepted; 1, "true" or an explicit null fails with, for example,
        // "Invalid public_info.".
        if (!flag->is_boolean()) {
            return platform::fail(std::string("Invalid ") + run_flags[i].first + ".");
        }
        request.form.flags[i] = flag->get<bool>();
    }
    // Looks at the merged flag, so TCP tracing that was already ticked on the form counts even if
    // the request does not mention it. Ping and NAT runs pass with the flag set.
    if (request.operation == Operation::Trace && request.form.flags[tracetcp_flag] &&
        !app.service.npcap_installed) {
        return platform::fail("Install Npcap before running TCP traces.");
    }
    return request;
}

// Puts the options on the form and starts the run as the Start button does; a refused start
// puts the form back as it was.
platform::Status start_from_options(DesktopApp& app, const Json& options, const Ctx& ctx) {
    // Reading works on a copy, so a bad option returns before the form has been touched.
    platform::Result<RunRequest> request = read_run_options(app, options);
    if (!request) {
        return platform::fail(request.error());
    }
    // The backup has to be taken before set_form, because start_run gets no options of its own and
    // works from the application state. After a successful start the form keeps the request's
    // values.
    FormValues before = form_of(app);
    set_form(app, std::move(request->form));
    platform::Status started = app::start_run(app, request->operation, ctx);
    if (!started) {
        set_form(app, std::move(before));
    }
    return started;
}

// Only raises the flag that the run reads; the reply does not wait for the run to end. With no
// active run it changes nothing and still answers with an empty object.
DesktopReply stop(DesktopApp& app, const Json&, const Ctx&) {
    if (app.run_active()) {
        app.stop_flag->store(true);
        app.main_status = "Stopping\xE2\x80\xA6";
    }
    return Json::object();
}

DesktopReply state(DesktopApp& app, const Json&, const Ctx&) {
    return state_snapshot(app);
}

DesktopReply state_for_browser(DesktopApp& app, const Json&, const Ctx&) {
    return browser_state(app);
}

DesktopReply report(DesktopApp& app, const Json&, const Ctx&) {
    platform::Result<std::string> text = app::report_for_browser(app);
    if (!text) {
        return platform::fail(text.error());
    }
    Json reply = Json::object();
    reply["filename"] = diagnostics::report_file_name(app.public_ip, app.run_label);
    reply["report"] = std::move(text).value();
    return reply;
}

DesktopReply start(DesktopApp& app, const Json& params, const Ctx& ctx) {
    if (platform::Status started = start_from_options(app, params, ctx); !started) {
        return platform::fail(started.error());
    }
    return Json::object();
}

// The options sit one level deeper than in start. Without them a null value is read instead, which
// gives a trace with no destinations and the form's ports and flags.
DesktopReply remote_start(DesktopApp& app, const Json& params, const Ctx& ctx) {
    static const Json no_options;
    const Json* options = member(params, "options");
    if (platform::Status started = start_from_options(app, options ? *options : no_options, ctx);
        !started) {
        return platform::fail(started.error());
    }
    // The job is recorded only once the run has started, so a refused start leaves the previous
    // job's finished result available. Clearing that result keeps it from being taken for the new
    // job's.
    if (const std::string* id = string_member(params, "id")) {
        app.service.pending_remote_job = *id;
        app.service.finished_remote_job.reset();
    }
    return Json::object();
}

DesktopReply remote_stop(DesktopApp& app, const Json& params, const Ctx&) {
    // A job's stop may only stop that job's run; without a job, only a stop that names none
    // (a run started from the browser).
    const std::optional<std::string>& pending = app.service.pending_remote_job;
    // With job "7" pending, only the text "7" stops the run; "8" or null does not. The reply is
    // the same empty object either way.
    const bool matches =
        pending ? params.is_string() && params.get_ref<const std::string&>() == *pending
                : !params.is_string();
    if (matches && app.run_active()) {
        app.stop_flag->store(true);
    }
    return Json::object();
}

// Answers null, not an error, while the named job has no finished result. Reading does not clear
// the result, so asking again gives the same report and state.
DesktopReply remote_finish(DesktopApp& app, const Json& params, const Ctx&) {
    const std::optional<app::FinishedRemoteJob>& job = app.service.finished_remote_job;
    if (!job || !params.is_string() || params.get_ref<const std::string&>() != job->id) {
        return Json(nullptr);
    }
    Json reply = Json::object();
    reply["report"] = job->report;
    reply["state"] = job->state;
    return reply;
}

// The content must be base64 text; it is decoded before the import sees it. Success answers with
// the whole new state, which saves the caller a second request.
DesktopReply import(DesktopApp& app, const Json& params, const Ctx&) {
    const std::string* content = string_member(params, "content");
    if (!content) {
        return platform::fail("No report supplied.");
    }
    platform::Result<std::string> bytes = platform::decode_base64(*content);
    if (!bytes) {
        return platform::fail(bytes.error());
    }
    if (platform::Status imported = app::import_report_text(app, *bytes); !imported) {
        return platform::fail(imported.error());
    }
    return state_snapshot(app);
}

DesktopReply folder(DesktopApp& app, const Json& params, const Ctx&) {
    const std::string* path = string_member(params, "path");
    if (!path || !std::filesystem::path(*path).is_absolute()) {
        return platform::fail("Enter an absolute folder path.");
    }
    // The new folder must be in place before the retry below, which writes a report whose earlier
    // save failed.
    app.output_folder = *path;
    app::save_app_settings(app);
    if (app.report_save_failed) {
        app::save_report(app);
    }
    return Json::object();
}

// The credentials may be null when none could be read; string_member then finds no key and the
// caller gets the advice text.
DesktopReply remote_key(DesktopApp& app, const Json&, const Ctx&) {
    const std::string* key = string_member(app.service.device_credentials, "share_key");
    if (!key) {
        return platform::fail("Generate a device key in desktop Settings.");
    }
    return Json{{"key", *key}};
}

DesktopReply open_folder(DesktopApp& app, const Json&, const Ctx&) {
    if (platform::Status opened = app::open_folder_in_explorer(app.output_folder); !opened) {
        return platform::fail(opened.error());
    }
    return Json::object();
}

DesktopReply update_settings(DesktopApp& app, const Json& params, const Ctx&) {
    const Json* enabled = member(params, "enabled");
    if (!enabled || !enabled->is_boolean()) {
        return platform::fail("Invalid update setting.");
    }
    app.service.check_updates = enabled->get<bool>();
    app::save_app_settings(app);
    return Json::object();
}

// Either part may be missing and is then passed on as null. The form is reloaded only after the
// settings were applied, so a refusal leaves it as it was.
DesktopReply settings(DesktopApp& app, const Json& params, const Ctx&) {
    const Json* webserver = member(params, "webserver");
    const Json* startup = member(params, "startup");
    if (platform::Status applied =
            apply_settings_update(app, webserver ? *webserver : Json(nullptr),
                                  startup ? *startup : Json(nullptr), app.service.check_updates);
        !applied) {
        return platform::fail(applied.error());
    }
    app::reload_settings_form(app);
    return Json{{"message", "Settings saved."}};
}

DesktopReply install_npcap(DesktopApp& app, const Json&, const Ctx& ctx) {
    // The download's result comes back as a background result; one under way is not
    // started twice.
    if (!app.service.npcap_installed) {
        start_installer_download(app, ctx, false);
    }
    return Json::object();
}

DesktopReply check_updates(DesktopApp& app, const Json&, const Ctx& ctx) {
    start_update_check(app, ctx);
    return Json::object();
}

// One row of the table below; name is the exact, case-sensitive text that a request carries.
struct Action {
    std::string_view name;
    bool idle; // runs only while no run is active
    DesktopReply (*run)(DesktopApp&, const Json&, const Ctx&);
};

constexpr std::array<Action, 16> actions{{
    {"stop", false, stop},
    {"state", false, state},
    {"browser_state", false, state_for_browser},
    {"report", false, report},
    {"start", true, start},
    {"remote_start", true, remote_start},
    {"remote_stop", false, remote_stop},
    {"remote_finish", false, remote_finish},
    {"import", true, import},
    {"folder", true, folder},
    {"remote_key", false, remote_key},
    {"open_folder", false, open_folder},
    {"settings", false, settings},
    {"install_npcap", true, install_npcap},
    {"check_updates", false, check_updates},
    {"update_settings", false, update_settings},
}};

} // namespace

void drain_desktop_requests(DesktopApp& app, const Ctx& ctx) {
    // Requests beyond the limit stay queued for a later call, which bounds the work done in one
    // frame.
    for (std::size_t i = 0; i < desktop_requests_per_frame; ++i) {
        std::optional<app::DesktopRequest> request = app.service.request_receiver.try_recv();
        if (!request) {
            return;
        }
        // Its sender has given up waiting: dropping it ends that wait without a reply.
        if (request->deadline <= app::Clock::now()) {
            continue;
        }
        // Closing is tested before the action is looked up, so even stop and state are refused by
        // then.
        DesktopReply reply =
            app.service.exiting || app.closing_after_run
                ? DesktopReply(platform::fail("Orlavin is closing."))
                : handle_desktop_request(app, request->action, request->params, ctx);
        // A sender that gave up in the meantime no longer listens.
        request->reply.try_send(std::move(reply));
    }
}

DesktopReply handle_desktop_request(DesktopApp& app, const std::string& action, const Json& params,
                                    const Ctx& ctx) {
    for (const Action& entry : actions) {
        if (entry.name == action) {
            // Leaving the loop leads to the same refusal as an unknown name.
            if (entry.idle && app.run_active()) {
                break;
            }
            return entry.run(app, params, ctx);
        }
    }
    return platform::fail(busy_text);
}

} // namespace orlavin::services
