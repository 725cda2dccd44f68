// Every case of this binary starts in Polish, the language a fresh process has: a case that sets
// the interface language puts it back, or it fails here, named, instead of a later case that
// reads its messages in the wrong language (cases run in one process outside ctest).
#include <gtest/gtest.h>

#include "base/language.h"

namespace vantrel {
namespace {

class LanguagePutBack : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (interface_language() == Language::Polish) return;
        set_interface_language(Language::Polish);
        ADD_FAILURE() << "the case left the interface language set to English";
    }
};

// Ahead of the printer, so that a leak shows as this case's failure, not after its OK.
const bool registered = [] {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new LanguagePutBack);
    if (printer) listeners.Append(printer);
    return true;
}();

}  // namespace
}  // namespace vantrel
