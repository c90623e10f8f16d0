#pragma once
// A file chooser for frame tests: it remembers what it was asked and finishes, when the test
// says so, with a prepared answer.

#include <filesystem>
#include <optional>

#include "platform/file_dialog.hpp"

namespace orlavin::test {

class ScriptedDialogs : public orlavin::platform::FileDialogs {
public:
    bool open_file(const orlavin::platform::OpenFileOptions& options) override {
        if (open) {
            return false;
        }
        asked = options;
        open = true;
        return true;
    }
    bool showing() const override { return open; }
    std::optional<orlavin::platform::FileChoice> take_choice() override {
        if (!open || !finished) {
            return std::nullopt;
        }
        open = false;
        finished = false;
        return orlavin::platform::FileChoice{asked->purpose, answer};
    }
    // The user is done: the answer is there for the next take_choice().
    void finish(std::optional<std::filesystem::path> path) {
        answer = std::move(path);
        finished = true;
    }
    std::optional<std::filesystem::path> answer;
    std::optional<orlavin::platform::OpenFileOptions> asked;
    bool open = false;
    bool finished = false;
};

} // namespace orlavin::test
