#pragma once
#include <nlohmann/json.hpp>

namespace quenari {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace quenari
