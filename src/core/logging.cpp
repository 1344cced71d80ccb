/*
 * Gives every logger made here one shared console sink, created on first need under a mutex.
 * Loggers copy the default logger's level when they are created, so install() should run before
 * the first get().
 */
#include "core/logging.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace quenari::logging {
namespace {
std::mutex g_mutex;
spdlog::sink_ptr g_sink;

// The caller must hold g_mutex.
spdlog::sink_ptr sink_locked() {
  if (!g_sink) {
    g_sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    g_sink->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v");
  }
  return g_sink;
}
}  // namespace

void install() {
  std::lock_guard lock(g_mutex);
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto logger = std::make_shared<spdlog::logger>("quenari_windows", sink_locked());
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  // Comes after set_level, so that SPDLOG_LEVEL overrides the info default.
  spdlog::cfg::load_env_levels();
  // Lines asked for below info (SPDLOG_LEVEL) are written at once too, like every other line.
  spdlog::flush_on(std::min(spdlog::level::info, spdlog::get_level()));
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  // Held across lookup and registration, because spdlog throws when a name is registered twice.
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, sink_locked());
  logger->set_level(spdlog::default_logger_raw()->level());
  logger->flush_on(std::min(spdlog::level::info, logger->level()));
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace quenari::logging
