// The identifier of this machine: the systemd machine id, or "NOT SUPPORTED" when there is none.
#pragma once

#include <string>

constexpr const char* kMachineIdUnsupported = "NOT SUPPORTED";

std::string GetMachineId();
// The id in the file at path (surrounding white space dropped), or kMachineIdUnsupported when the file
// is missing or empty.
std::string GetMachineIdFrom(const char* path);
