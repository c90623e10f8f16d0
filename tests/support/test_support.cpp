#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace orlavin::test {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ORLAVIN_FIXTURES_DIR) / name;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orlavin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool running_as_root() {
    return geteuid() == 0;
}

std::vector<char*> exec_array(const std::vector<std::string>& items) {
    std::vector<char*> array;
    array.reserve(items.size() + 1);
    for (const std::string& item : items) {
        array.push_back(const_cast<char*>(item.c_str())); // exec does not write through them
    }
    array.push_back(nullptr);
    return array;
}

std::vector<std::string> offline_arguments() {
    return {"--offline"};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace orlavin::test
