// Orlavin: network diagnostics on the desktop. main only hands over to the window shell.

#include "shell/glfw_shell.hpp"

int main(int argc, char** argv) {
    return orlavin::shell::run_desktop(argc, argv);
}
