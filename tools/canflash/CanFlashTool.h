#pragma once
// Pieces of canflash that its tests call directly.
#include <cstdint>
#include <optional>
#include <string>

std::string get_device_type_name(uint8_t type);
// The hardware id: decimal, or hexadecimal with 0x; nothing else, and at
// most 0xFFFF.
std::optional<uint16_t> parse_hid(const std::string& text);
std::string resolve_hex_path(const std::string& name);
bool file_exists(const std::string& path);
int discover_devices(int timeoutSeconds, bool verbose);
