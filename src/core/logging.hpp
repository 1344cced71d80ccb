#pragma once
// Structured logging: one spdlog logger per module target
// ("quenari_windows::runtime_setup" and so on), all writing to standard output.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace quenari::logging {

/// Installs the shared sink and the level filter from SPDLOG_LEVEL. Safe to call once;
/// later calls do nothing.
void install();

/// The logger for a module target, created on first use.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace quenari::logging
