/*
 * Keeps one process-wide setting, Polish until set; relaxed access keeps reads whole but orders no
 * other memory.
 */
#include "json/language.h"

#include <atomic>

namespace vantrel {
namespace {
std::atomic<Language> g_language{Language::Polish};
}
Language interface_language() { return g_language.load(std::memory_order_relaxed); }
void set_interface_language(Language language) { g_language.store(language, std::memory_order_relaxed); }
}  // namespace vantrel
