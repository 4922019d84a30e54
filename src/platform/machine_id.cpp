/*
 * Reads a text file whole and trims it to the id.
 */
#include "platform/machine_id.h"

#include <fstream>
#include <sstream>

std::string GetMachineIdFrom(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    std::string id = text.str();
    size_t first = id.find_first_not_of(" \t\r\n");
    // A file that did not open, an empty one and one of white space alone all end here.
    if (first == std::string::npos) return kMachineIdUnsupported;
    size_t last = id.find_last_not_of(" \t\r\n");
    return id.substr(first, last - first + 1);
}

std::string GetMachineId() { return GetMachineIdFrom("/etc/machine-id"); }
