// Orlavin: network diagnostics on the desktop. main only hands over to the window shell.

#include "windows/glfw_shell.hpp"

int main(int argc, char** argv) {
    return orlavin::windows::run_desktop(argc, argv);
}
