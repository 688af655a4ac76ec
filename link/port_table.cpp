#include "link/port_table.h"

// Placeholder until the port table lands.
namespace velmir::link {

std::filesystem::path PortTableDir() { return {}; }
std::optional<std::filesystem::path> EnsurePortTableDir(std::string*) { return std::nullopt; }
bool RegisterPort(const std::string&, const std::filesystem::path&, std::string*) { return false; }
void UnregisterPort(const std::string&) {}
std::optional<std::filesystem::path> ResolvePortDevice(const std::string&) { return std::nullopt; }
bool TrialOpen(const std::filesystem::path&) { return false; }
void EnumSerialPorts(PortBox& box) {
  box.text = box.items.empty() ? kNoDeviceAvailable : box.items.back();
}

}  // namespace velmir::link
