/*
 * Draws two modal dialogs through one shared routine and acts on the button pressed. The state in
 * app.service decides which dialog is open; a choice changes that state, and confirming also
 * starts the download. The update dialog's condition is worked out after the first dialog's answer
 * has been applied.
 */
#include "ui/installer_dialogs.hpp"

#include <string>

#include <imgui_internal.h>

#include "installers/installers.hpp"
#include "services/services.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace orlavin::ui {

namespace {

constexpr const char* npcap_title = "Install Npcap";
constexpr const char* update_title = "Orlavin update";
constexpr float text_width = 420.0f;
constexpr float button_height = 32.0f;

enum class Choice { None, Confirm, Cancel };

// One modal with a text and two buttons; `open` false closes it.
Choice modal(const char* title, const std::string& text, const char* confirm, float confirm_width,
             bool confirm_enabled, bool open, DialogButtons& buttons) {
    // Opened only once: `open` stays true over many frames, while the popup needs a single
    // OpenPopup call.
    if (open && !ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Pushed before the popup begins, because a window takes its padding at Begin.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f, 16.0f));
    Choice choice = Choice::None;
    bool shown = false;
    if (ImGui::BeginPopupModal(title, nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings)) {
        shown = true;
        // The state was cleared while the popup was still up, so it is closed from inside, the
        // only place where CloseCurrentPopup reaches it.
        if (!open) {
            ImGui::CloseCurrentPopup();
        } else {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
            note_text(text);
            ImGui::TextUnformatted(text.c_str());
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(text_width, 8.0f));
            const float cancel_width = 90.0f;
            const float gap = ImGui::GetStyle().ItemSpacing.x;
            // Right-aligns the pair with the text: with a gap of 8 and a confirm button of 170,
            // they start 420 - 170 - 8 - 90 = 152 points in.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + text_width - confirm_width - gap -
                                 cancel_width);
            if (filled_button(confirm, ImVec2(confirm_width, button_height), rgb(colours::start),
                              confirm_enabled)) {
                choice = Choice::Confirm;
            }
            buttons.confirm_min = ImGui::GetItemRectMin();
            buttons.confirm_max = ImGui::GetItemRectMax();
            ImGui::SameLine();
            if (filled_button("Cancel", ImVec2(cancel_width, button_height),
                              rgb(colours::widget))) {
                choice = Choice::Cancel;
            }
            buttons.cancel_min = ImGui::GetItemRectMin();
            buttons.cancel_max = ImGui::GetItemRectMax();
            if (choice != Choice::None) {
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    // The darkening under a modal fades in over a few frames; without input nothing else would
    // ask for them, and the window would stay barely dimmed.
    if (shown && GImGui->DimBgRatio < 1.0f) {
        // Asked for after EndPopup, when the main window is current again. A popup is its own root
        // window, so a request made inside it would land in storage that the main window's
        // forward_redraw_request does not read.
        request_redraw_in(1.0f / 60.0f);
    }
    return choice;
}

} // namespace

DialogButtons draw_installer_dialogs(app::DesktopApp& app,
                                     const std::shared_ptr<app::GuiContext>& ctx) {
    app::ServiceState& service = app.service;
    DialogButtons buttons;

    // While the tool's package is on its way the button says so, and a second start waits.
    const bool downloading = service.installer_download_busy;
    const Choice npcap = modal(
        npcap_title, "TCP Trace Route requires Npcap. Download and open the official installer?",
        downloading ? "Downloading verified Npcap installer\xE2\x80\xA6" : "Download and install",
        downloading ? 250.0f : 170.0f, !downloading, service.npcap_dialog_open, buttons);
    if (npcap == Choice::Confirm) {
        services::start_installer_download(app, ctx, false);
    }
    // Cancel and confirm both close the dialog; only confirm starts the download.
    if (npcap != Choice::None) {
        service.npcap_dialog_open = false;
    }

    // One modal at a time: the update waits until the other dialog is closed.
    const bool update_open = service.available_update.has_value() && !service.npcap_dialog_open;
    // The version is read only when an update is there. Otherwise the text below is built without
    // one, but modal does not draw it while `open` is false.
    const std::string version =
        update_open ? installers::version_text(service.available_update->version) : std::string();
    const Choice update = modal(update_title, "Download and install version " + version + "?",
                                "Update", 90.0f, true, update_open, buttons);
    if (update == Choice::Confirm) {
        services::start_installer_download(app, ctx, true);
    }
    // Either answer drops the offer, after the download call has run with it still set. The dialog
    // returns only when available_update is filled again.
    if (update != Choice::None) {
        service.available_update.reset();
    }
    return buttons;
}

} // namespace orlavin::ui
