#include "base/language.h"

#include <atomic>
#include <optional>

namespace vantrel {
namespace {
std::atomic<Language> g_language{Language::Polish};
// The language a text is being made in (in_both_languages), on this thread only.
thread_local std::optional<Language> t_made_in;
}  // namespace
Language interface_language() {
    if (t_made_in) return *t_made_in;
    return g_language.load(std::memory_order_relaxed);
}
void set_interface_language(Language language) { g_language.store(language, std::memory_order_relaxed); }

MadeIn::MadeIn(Language language) : before_(t_made_in) { t_made_in = language; }
MadeIn::~MadeIn() { t_made_in = before_; }
}  // namespace vantrel
